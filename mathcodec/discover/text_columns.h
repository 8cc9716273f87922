// The last phase of the text structure search: the columns of the classes go into the trial
// sandbox, index pointers (slots whose values number the rows of another class within the
// record) are found, the classes get their numeric plans and every slot its pipeline, the
// classes and slots their coding order, the frame its record tables, and the thread's hints
// what the text region's forward needs.
#pragma once

#include <utility>

#include "mathcodec/columns/class_emission.h"
#include "mathcodec/discover/text_state.h"
#include "mathcodec/discover/pipeline_picking.h"

namespace m2 {

// The thread's forward hints of the text discovery, made on first use; the engine's per-thread
// reset destroys them.
extern MC_TLS tv::Hints* g_text_hints_p;
tv::Hints& text_hints();

}  // namespace m2

namespace m2::dtx {

// Run after find_records. Moves the classes' numeric columns into the sandbox's decoder, plans
// the columns and finishes td.sand's frame; fills text_hints(). Returns 1 when no pipeline choice
// gives an order of the classes or of some class's slots, else 0.
int plan_columns(TD& td);

// The index pointers of the template classes, from the columns in the sandbox's decoder: a
// numeric slot of more than 255 values, not the source of a count pointer, whose values almost
// all lie within the row count of a class with a count pointer in the row's record.
PtrSlots find_index_ptrs(const TD& td);

// The index-key pairs: a class whose first two index pointers index the same class.
mcvec<ParKey> index_pairs(const PtrSlots& ptrs);

// A latent's values as the forward hints give them: (run lengths, run values); a real latent's
// segments, the last running to the end of the class's `rows` rows.
std::pair<tv::Col, tv::Col> latent_runs(const LatP& lat, uint64_t rows);

// Numbers each plan's latents by position, rewriting the stage keys of kind 4 that name them
// (a key naming a latent the plan lacks throws std::out_of_range), gives the classes their
// latents and puts the latents' values into the sandbox's decoder.
void install_latents(TD& td, NumPlans& plans);

}  // namespace m2::dtx

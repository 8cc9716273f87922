// The writer of text-program bodies: it writes exactly what the body reader reads, so that
// reading what it wrote gives the same program back.
#pragma once

#include "mathcodec/columns/text_program.h"

namespace m2 {

// Appends a stage of tag 0 to 3 or 22 to 24 without its tap bit; other tags fail.
void wr_stage(mcvec<unsigned char>& out, const tv::TStage& s);

namespace dtx {

mcvec<unsigned char> wr_text_body(const tv::Frame& f);
void wr_slot(mcvec<unsigned char>& out, const tv::Slot& s);
void wr_stages(mcvec<unsigned char>& out, const mcvec<tv::TStage>& list);
void wr_tstage(mcvec<unsigned char>& out, const tv::TStage& s);
void wr_key2(mcvec<unsigned char>& out, const tv::Key& k);
// The expression rooted at node `root`, parents before children.
void wr_expr_pre(mcvec<unsigned char>& out, const mcvec<tv::ExNode>& nodes, int root);

}  // namespace dtx
}  // namespace m2

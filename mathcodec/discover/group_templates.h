// The first phase of the text structure search: heading lines and the templates of line groups.
// A heading is an exact line followed by lines of varying shape; its followers leave the grouping
// to become a class of their own. Each group then gets a template fitted on (a sample of) its
// lines, or is merged into a larger template fitted before it that parses all its sample lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "mathcodec/discover/text_state.h"

namespace m2::dtx {

// An exact line that heads a block of varying lines: its text and the lines right after it.
struct Heading {
  std::string text;
  mcvec<uint32_t> followers;  // ascending
};

// What the template phase hands to the class phase.
struct GroupFit {
  mcvec<Grp> groups;                  // the final grouping, by first line
  mcvec<Heading> headings;            // in the order their groups first head a line
  std::map<uint64_t, TplInfo> tpl;    // group index -> its template
  mcvec<uint64_t> accepted;           // groups with a template of their own, in the order fitted
  std::map<uint64_t, uint64_t> merged;  // group index -> the accepted group whose template takes it
  bool sampled = false;               // some group was fitted on a sample of its lines
};

// The lines a group is fitted on: all of them, or with `sample` and more than 1200 lines the first
// 200 and then at most 1000 spread evenly over the rest.
mcvec<uint32_t> fit_sample(const mcvec<uint32_t>& lines, bool sample);

// Finds the headings (none in the markup view), groups the lines and fits the templates. Fails
// with "ragged delimited group" when the lines of a delimited group differ in token count.
GroupFit fit_groups(const TD& td, bool sample);

}  // namespace m2::dtx

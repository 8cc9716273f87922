/*
 * Holds one table of filter operations that registrations fill member by member and readers see
 * through a const reference.
 */
#include "core/extract/filter_undo.h"

namespace vorn {
namespace {

FilterUndo& Registered() {
  // Built on first call, so static registrations in other source files can run in any order.
  static FilterUndo undo;
  return undo;
}

}  // namespace

const FilterUndo& BuiltFilterUndo() { return Registered(); }

FilterUndoRegistration::FilterUndoRegistration(const FilterUndo& operations) {
  FilterUndo& undo = Registered();
  if (operations.stream) undo.stream = operations.stream;
  if (operations.dotnet) undo.dotnet = operations.dotnet;
  if (operations.unwind) undo.unwind = operations.unwind;
  if (operations.xlsx) undo.xlsx = operations.xlsx;
  if (operations.jpeg) undo.jpeg = operations.jpeg;
}

}  // namespace vorn

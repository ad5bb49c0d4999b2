// The catalogue of processor forms that no kernel slot receives, for the
// tools that report what this build holds.
#pragma once

namespace zorl::x86 {

struct UnslottedForm {
  const char* name;
  const char* tool;
  bool written;
};
// Every such form, in catalogue order.
const UnslottedForm* UnslottedForms(int* count);

}  // namespace zorl::x86

// The catalogue of processor forms that no kernel slot receives, for the
// tools that report what this build holds.
#pragma once

namespace zorl::x86 {

struct UnslottedForm {
  const char* name;
  const char* tool;
  const void* address;
};
// Every such form, in catalogue order.
const UnslottedForm* UnslottedForms(int* count);

}  // namespace zorl::x86

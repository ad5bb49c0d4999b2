// The automatic field order: the order of the stream's fields follows from
// the source the encoder captured and the platform it runs on.
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/metadata/decoder_settings_check.h"
#include "Transport/emergency_exit.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

enum class Rule { kOld, kByF, kAgainstF, kSwapped };

// f is the swap-field tag. Any value other than 0 or 1, such as -1 for an absent tag, keeps the
// old order under kByF and kAgainstF; kSwapped ignores the tag.
int Resolve(Rule rule, int f, int old) {
  switch (rule) {
    case Rule::kOld: return old;
    case Rule::kSwapped: return 2;
    case Rule::kByF: return f == 1 ? 2 : f == 0 ? 0 : old;
    case Rule::kAgainstF: return f == 1 ? 0 : f == 0 ? 2 : old;
  }
  return old;
}

// Columns: source 0 to 5, then any other source.
constexpr Rule kPlatform8[7] = {Rule::kByF, Rule::kOld, Rule::kOld, Rule::kAgainstF,
                                Rule::kByF, Rule::kOld, Rule::kOld};
constexpr Rule kPlatform3[7] = {Rule::kSwapped,  Rule::kAgainstF, Rule::kSwapped, Rule::kSwapped,
                                Rule::kAgainstF, Rule::kAgainstF, Rule::kSwapped};
constexpr Rule kOtherPlatform[7] = {Rule::kByF, Rule::kOld, Rule::kByF, Rule::kAgainstF,
                                    Rule::kByF, Rule::kOld, Rule::kOld};

}  // namespace

// Example: platform 8, source 3 selects kAgainstF, so a swap-field tag of 0 gives 2 and a tag of 1
// gives 0. A negative source or one above 5 uses the last column.
int AutomaticFieldOrder(int platform, int source, int swapField, int old) {
  const Rule* row = platform == 8 ? kPlatform8 : platform == 3 ? kPlatform3 : kOtherPlatform;
  int column = source >= 0 && source <= 5 ? source : 6;
  return Resolve(row[column], swapField, old);
}

void CheckAutomaticFields() {
  int h = Tag_VideoResH;
  // Only a height the stream sent counts (the tag starts at -1).
  if (!AutoFields || h <= 0 || h >= 720) return;
  int old = InvertFields;
  int next;
  if (Tag_VideoSource == -1) {
    // Without a source tag the table can't be used, so only the height decides: 540 gives 0, while
    // 576 keeps the configured order.
    next = h < 480 || h == 540 ? 0 : old;
    if (next != old) PrintLogEcho("DEFAULT AUTOMATIC FIELDS ORDER NEED CHANGE: OLD=%d NEW=%d\n", old, next);
    else if (MetaDataMissing) StdOutPrint("DEFAULT AUTOMATIC FIELDS ORDER IS CORRECT: OLD=%d NEW=%d\n", old, next);
  } else {
    // A deinterlace tag or a height below 480 overrides the table. Here 540 gets no special
    // treatment, unlike in the branch without a source.
    next = Tag_Deinterlace != 0 || h < 480 ? 0 : AutomaticFieldOrder(Tag_Platform, Tag_VideoSource, Tag_SwapField, old);
    if (next != old) PrintLogEcho("AUTOMATIC FIELDS ORDER NEED CHANGE: OLD=%d NEW=%d\n", old, next);
    else if (MetaDataMissing) StdOutPrint("AUTOMATIC FIELDS ORDER IS CORRECT: OLD=%d NEW=%d\n", old, next);
  }
  // Ends the check once the setting matches; otherwise each metadata packet would request another
  // restart.
  if (next == old) return;
  InvertFields = next;
  SetProfInt("InvertFields", next);
  RequestSettingsRestart();
}

}  // namespace zorl::receiver

// Feature-code comparison.
//
// Codes compare without regard to ASCII case, and a `*` ends the significant part of
// a code: only the characters before it take part. When the looked-up code holds a
// star its position decides; otherwise the catalogue name's star does.
#include "model/FeatureCodes.h"

#include <string_view>

#include "document/TextFormat.h"

namespace qel {

int CompareFeatureCodes(const std::string& a, const std::string& b) {
  std::size_t p = a.find('*');
  if (p == std::string::npos) p = b.find('*');
  if (p == std::string::npos) return text::CompareFolded(a, b);
  // A text shorter than the significant part takes part whole.
  return text::CompareFolded(std::string_view(a).substr(0, p), std::string_view(b).substr(0, p));
}

}  // namespace qel

// Documents: loading from a file or a text, the prolog, and saving on clear.
#include <cstring>
#include <fstream>
#include <iterator>

#include "Services/xml/xml_document.h"

// Loads a document, holds its prolog and root element, and writes it back if asked. Load clears
// the old state, turns the source into text and hands it to Parse, which fills header and root;
// unusable sources get the default document instead. path_ also decides about saving: Clear writes
// only when it is set, so the steps that empty it keep the source file from being overwritten.
const char XML::kDefaultHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

namespace {
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// Files shorter than this hold no document worth parsing.
constexpr size_t kMinFileSize = 40;
}  // namespace

XML::XML(const char* source, int type, XMLTransform* transform, XMLTransformData* transformData) {
  Load(source, type, transform, transformData);
}

XML::~XML() { Clear(); }

void XML::LoadDefault() {
  header_ = std::make_unique<XMLHeader>(kDefaultHeader);
  root_ = std::make_unique<XMLelement>(nullptr, "root", true);
}

std::unique_ptr<XMLelement> XML::RemoveRootElement() {
  std::unique_ptr<XMLelement> root = std::move(root_);
  root_ = std::make_unique<XMLelement>(nullptr, "root", true);
  return root;
}

int XML::Load(const char* source, int type, XMLTransform* transform, XMLTransformData* transformData) {
  Clear();
  errorState_ = kXMLParsed;
  if (type == kFromFile && source) {
    path_ = source;
    std::ifstream file(path_, std::ios::binary);
    std::string bytes;
    if (file) bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // A missing or short file leaves the status at kXMLParsed and path_ set, so a save on clear
    // writes the default document there.
    if (!file.is_open() || bytes.size() < kMinFileSize) {
      LoadDefault();
      return 1;
    }
    if (transform) {
      std::string decoded(bytes.size(), '\0');
      const size_t n = transform->Decode(bytes, decoded, transformData);
      decoded.resize(std::min(n, decoded.size()));
      bytes = std::move(decoded);
      // Without a path, Clear cannot replace the encoded file with plain text.
      path_.clear();
    }
    // The document is a text: it ends at its first zero byte.
    Parse(std::string_view(bytes.data(), strnlen(bytes.data(), bytes.size())));
    return 1;
  }
  if (type == kFromText && source && *source) {
    Parse(source);
    return 1;
  }
  // Other source types are not documents this library reads.
  LoadDefault();
  return 1;
}

void XML::Parse(std::string_view text) {
  size_t start = 0;
  const size_t prologEnd = text.find("?>");
  if (prologEnd == std::string_view::npos) {
    errorState_ = kXMLNoProlog;
    path_.clear();
    header_ = std::make_unique<XMLHeader>(std::string(kByteOrderMark) + kDefaultHeader);
  } else {
    // In "<?xml?><a/>" the mark is found at 5, so the header takes 7 characters and the search for
    // the root starts at 7.
    header_ = std::make_unique<XMLHeader>(std::string(text.substr(0, prologEnd + 2)));
    start = prologEnd + 2;
  }
  const size_t lt = text.find('<', start);
  if (lt == std::string_view::npos) {
    errorState_ = kXMLNoProlog;
    path_.clear();
  } else {
    root_ = XMLHelper::ParseElementTree(header_.get(), nullptr, text.substr(lt), errorState_);
  }
  // Callers always find a root, even when the text held no element.
  if (!root_) root_ = std::make_unique<XMLelement>(nullptr, "root", true);
}

void XML::Clear() {
  if (save_ && !path_.empty() && root_ && header_) {
    if (std::FILE* file = std::fopen(path_.c_str(), "wb")) {
      // The loaded prolog gives way to the default one; the header's comments stay.
      header_->SetText(kDefaultHeader);
      XMLOutput out(file);
      root_->Export(out, true, true, header_.get());
      std::fclose(file);
    }
  }
  // Freeing the root also deletes the files of its unloaded children, so this must follow the
  // export, which reloads them.
  root_.reset();
  header_.reset();
  path_.clear();
}

void XMLHeader::AddComment(std::string text, bool afterRoot) {
  comments_.push_back({std::move(text), afterRoot});
}

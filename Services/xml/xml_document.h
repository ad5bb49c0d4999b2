// The receiver's small XML document library: documents loaded from a file
// or a text, parsed into a tree of elements with attributes, text contents,
// comments and CDATA sections, queried, and printed or saved again.
//
// The parser is tolerant and simple: tags are found by "<" and ">", end
// tags are matched by nesting depth only, and names, attribute values and
// contents keep their escaped form until they are read. Parsing is bounded
// by the text it is given; nesting deeper than kXMLMaxDepth is cut off.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class XMLelement;
class XMLHeader;

// Error state of a document after loading.
enum : int {
  kXMLParsed = 0,
  kXMLNoProlog = 1,    // no prolog end "?>", or no "<" at all
  kXMLNoEndTag = 2,    // an element's end tag was not found
  kXMLTooDeep = 3,     // elements nested deeper than kXMLMaxDepth; the deeper levels are dropped
};
constexpr int kXMLMaxDepth = 1000;

// Where printing goes: mode 0 writes to a stdio file, mode 1 appends to a
// text in memory.
class XMLOutput {
 public:
  explicit XMLOutput(std::FILE* file) : file_(file) {}
  explicit XMLOutput(std::string& text) : text_(&text) {}
  int Mode() const { return text_ ? 1 : 0; }
  void Write(std::string_view bytes);

 private:
  std::FILE* file_ = nullptr;
  std::string* text_ = nullptr;
};

// Caller data carried along with a transform; the library never reads it.
class XMLTransformData {
 public:
  virtual ~XMLTransformData() = default;
};

// Optional byte transform for saving (encoding) and loading (decoding).
// Each returns how many bytes it wrote into out; more than out.size()
// counts as out.size().
class XMLTransform {
 public:
  virtual ~XMLTransform() = default;
  virtual size_t Encode(std::span<const char> in, std::span<char> out, XMLTransformData* data) = 0;
  virtual size_t Decode(std::span<const char> in, std::span<char> out, XMLTransformData* data) = 0;
};

// An attribute. Name and value are stored escaped, as they stood in the source.
class XMLVariable {
 public:
  XMLVariable(std::string name, std::string value, XMLelement* owner)
      : name_(std::move(name)), value_(std::move(value)), owner_(owner) {}
  std::string GetName(bool noDecode = false) const;
  std::string GetValue(bool noDecode = false) const;
  XMLelement* GetParent() const { return owner_; }

 private:
  std::string name_;
  std::string value_;
  XMLelement* owner_;
};

// Text, comment or CDATA inside an element. The position is the number of
// child elements that preceded it in the source.
class XMLcontent {
 public:
  XMLcontent(std::string text, size_t position, XMLelement* owner)
      : text_(std::move(text)), position_(position), owner_(owner) {}
  // Content text is stored escaped.
  std::string GetValue(bool noDecode = false) const;
  size_t GetPosition() const { return position_; }
  XMLelement* GetParent() const { return owner_; }

 protected:
  std::string text_;
  size_t position_;
  XMLelement* owner_;
};

// Comment and CDATA texts are kept verbatim.
class XMLComment : public XMLcontent {
 public:
  using XMLcontent::XMLcontent;
  const std::string& GetValue() const { return text_; }
};
class XMLCData : public XMLcontent {
 public:
  using XMLcontent::XMLcontent;
  const std::string& GetValue() const { return text_; }
};

class XMLelement {
 public:
  // Reads the name and attributes from an opening tag (raw: the whole text
  // is the name, unescaped).
  XMLelement(XMLelement* parent, std::string_view tag, bool raw = false);
  ~XMLelement();
  XMLelement(const XMLelement&) = delete;
  XMLelement& operator=(const XMLelement&) = delete;

  std::string GetElementName(bool noDecode = false) const;
  // Stores the escaped form of the name.
  void SetElementName(std::string_view name);
  XMLelement* GetParent() const { return parent_; }

  // Children, with a null entry for each child held in an element file.
  std::span<const std::unique_ptr<XMLelement>> GetChildren() const { return children_; }
  size_t GetChildrenNum() const { return children_.size(); }
  std::span<const std::unique_ptr<XMLVariable>> GetVariables() const { return variables_; }
  size_t GetVariableNum() const { return variables_.size(); }
  std::span<const std::unique_ptr<XMLComment>> GetComments() const { return comments_; }
  size_t GetCommentsNum() const { return comments_.size(); }
  std::span<const std::unique_ptr<XMLcontent>> GetContents() const { return contents_; }
  size_t GetContentsNum() const { return contents_.size(); }
  std::span<const std::unique_ptr<XMLCData>> GetCDatas() const { return cdatas_; }
  size_t GetCDatasNum() const { return cdatas_.size(); }

  // First loaded child whose decoded name is name; with create, a missing
  // one is made from the opening tag text (or from name when text is empty)
  // and appended.
  XMLelement* FindElementZ(std::string_view name, bool create = false, std::string_view text = {});
  // First attribute whose decoded name is name; with create, a missing one
  // is appended with the escaped name and value.
  XMLVariable* FindVariableZ(std::string_view name, bool create = false, std::string_view value = {});
  // Drops attributes, children and comments (contents and CDATA stay) and
  // reads name and attributes again from the text.
  void Reparse(std::string_view text, bool raw);

  // Layout of printing: indent unit of `width` blanks (or TABs), and a
  // single content printed on the line of its tags.
  void SetIndent(bool withBlanks, int width);
  void SetInlineContent(bool on) { inlineContent_ = on; }

  // Prints this element and, with withChildren, its subtree; names,
  // attribute values and contents escaped (noDecode) or decoded.
  void printc(XMLOutput& out, int depth, bool withChildren, bool noDecode);
  // Reloads unloaded children, then prints the header's part before the
  // root, the element and the header's part after it; with a transform the
  // whole text is encoded first.
  void Export(XMLOutput& out, bool withChildren, bool noDecode, const XMLHeader* header,
              XMLTransform* transform = nullptr, XMLTransformData* transformData = nullptr);
  // Estimate of the printed size in bytes.
  size_t MemoryUsage() const;

  // Element files: a child can be held in a file of its own in the current
  // directory, named after its path in the tree ("0-2-3.xmltmp").
  std::string GetElementUniqueString() const;
  std::string GetElementFileName(size_t index) const;
  // Writes child index to its element file and drops it from the tree; 0
  // when the file cannot be written (the child stays).
  int UnloadElement(size_t index);
  int ReloadElement(size_t index);
  void ReloadAllElements();
  void DeleteUnloadedElementFile(size_t index);

 private:
  friend class XMLHelper;
  friend class XML;

  struct Capacity {
    size_t value, step;
    void Grow(size_t count) {
      if (count >= value) value += step;
    }
  };

  void ReadOpeningTag(std::string_view tag);
  void ReleaseChildren();
  XMLelement* AddElement(std::unique_ptr<XMLelement> child);
  void AddVariable(std::string name, std::string value);
  void AddComment(std::string text, size_t position);
  void AddContent(std::string text, size_t position);
  void AddCData(std::string text, size_t position);
  void ResetCapacities(bool all);
  // Index of child in this element's child array, or the array's size.
  size_t IndexOf(const XMLelement* child) const;

  std::string name_;
  XMLelement* parent_;
  std::vector<std::unique_ptr<XMLelement>> children_;
  std::vector<std::unique_ptr<XMLVariable>> variables_;
  std::vector<std::unique_ptr<XMLComment>> comments_;
  std::vector<std::unique_ptr<XMLcontent>> contents_;
  std::vector<std::unique_ptr<XMLCData>> cdatas_;
  Capacity childCap_{20, 20}, variableCap_{20, 20}, commentCap_{10, 10}, contentCap_{4, 4}, cdataCap_{10, 10};
  bool indentWithBlanks_ = true;
  int indentWidth_ = 4;
  bool inlineContent_ = true;
};

// The prolog as found, and the comments that stood outside the root.
class XMLHeader {
 public:
  struct Comment {
    std::string text;
    bool afterRoot;
  };
  explicit XMLHeader(std::string text) : text_(std::move(text)) {}
  const std::string& GetText() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }
  const std::vector<Comment>& GetComments() const { return comments_; }
  void AddComment(std::string text, bool afterRoot);
  // The part before the root (prolog and its comments) or after it.
  void Export(XMLOutput& out, bool afterRoot) const;

 private:
  std::string text_;
  std::vector<Comment> comments_;
};

class XML {
 public:
  static constexpr int kFromFile = 0;
  static constexpr int kFromText = 1;
  static const char kDefaultHeader[];

  // With no source, the default document: the default header and an empty
  // root named "root".
  explicit XML(const char* source = nullptr, int type = kFromText, XMLTransform* transform = nullptr,
               XMLTransformData* transformData = nullptr);
  ~XML();
  XML(const XML&) = delete;
  XML& operator=(const XML&) = delete;

  // Type 0: source is a file path; type 1: source is the XML text. Always 1.
  int Load(const char* source, int type, XMLTransform* transform = nullptr,
           XMLTransformData* transformData = nullptr);
  // Saves to the document's path when asked to (SetSaveOnClear), then
  // releases the tree, the header and the path.
  void Clear();

  XMLelement* GetRootElement() const { return root_.get(); }
  XMLHeader* GetHeader() const { return header_.get(); }
  int ParseStatus() const { return errorState_; }
  const std::string& GetPath() const { return path_; }
  void SetSaveOnClear(bool save) { save_ = save; }
  // Hands the root over to the caller; the document keeps an empty "root".
  std::unique_ptr<XMLelement> RemoveRootElement();

  // Escaped form of a text ("&" before "#" stays, so numeric character
  // references pass through).
  static std::string XMLEncode(std::string_view text);
  // Decoded form of an escaped text.
  static std::string XMLDecode(std::string_view text);

 private:
  void LoadDefault();
  void Parse(std::string_view text);

  int errorState_ = kXMLParsed;
  std::string path_;
  std::unique_ptr<XMLHeader> header_;
  std::unique_ptr<XMLelement> root_;
  bool save_ = false;
};

// The parser's steps.
class XMLHelper {
 public:
  // Parses one level of the text under parent (null at the top level).
  // Returns the level's pending element when it is not among the parent's
  // children (at the top level: the root).
  static std::unique_ptr<XMLelement> ParseElementTree(XMLHeader* header, XMLelement* parent,
                                                      std::string_view text, int& errorState, int depth = 0);
  // From the opening tag at open, finds its matching end tag by depth:
  // where that tag starts and the position after its ">".
  static bool FindXMLClose(std::string_view text, size_t open, size_t& endTagStart, size_t& after);
  // Adds the text, trimmed of TAB, LF, CR and blanks, as a content.
  static void AddBlankVariable(XMLelement* parent, std::string_view text, size_t position);
};

// Element files: children held in files of their own, named after their
// path, reloaded before printing and removed with their owner.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Services/xml/xml_document.h"
#include "tests/services_xml/tool_runner.h"
#include "tests/services_xml/xml_tree_compare.h"

// Its own names, apart from the files compiled in the same unit.
namespace xml_element_files_test {

namespace {

namespace fs = std::filesystem;
using services_test::TreeDifference;

constexpr char kProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The root's children have the indices 0 to 5 for a, b, c, d, e and f; z is child 2 of a. The file
// names expected below are built from these numbers.
const std::string kTree = std::string(kProlog) +
                          "<r><a><x/><y/><z k=\"v\"><deep>text</deep><!--note--></z></a><b/><c>c</c><d/><e/><f/></r>";

// Element files live in the current directory: each test gets its own.
class XmlElementFiles : public testing::Test {
 protected:
  // The member is built before the test body and destroyed after it, so a document declared in the
  // body cleans up its files while the directory is still current.
  services_test::TempDir dir_{true};
};

TEST_F(XmlElementFiles, NamesFollowThePathOfIndices) {
  XML document(kTree.c_str(), XML::kFromText);
  XMLelement* r = document.GetRootElement();
  XMLelement* a = r->GetChildren()[0].get();
  // The root adds nothing to the path, so its children's files have a single number as their name.
  EXPECT_EQ(r->GetElementUniqueString(), "");
  EXPECT_EQ(r->GetElementFileName(5), "5.xmltmp");
  EXPECT_EQ(a->GetElementUniqueString(), "0-");
  EXPECT_EQ(a->GetElementFileName(2), "0-2.xmltmp");
  XMLelement* z = a->GetChildren()[2].get();
  EXPECT_EQ(z->GetElementUniqueString(), "0-2-");
  EXPECT_EQ(z->GetElementFileName(0), "0-2-0.xmltmp");
}

// Indices of 1000 and more and long paths need more room than a fixed
// estimate of four bytes per ancestor gives.
TEST_F(XmlElementFiles, LargeIndicesAndDeepPathsMakeWholeNames) {
  XML document;
  XMLelement* r = document.GetRootElement();
  // A name that is not found is created at the end, so "n1100" gets index 1100.
  for (int i = 0; i < 1200; ++i) r->FindElementZ("n" + std::to_string(i), true);
  XMLelement* big = r->GetChildren()[1100].get();
  for (int i = 0; i < 1050; ++i) big->FindElementZ("m" + std::to_string(i), true);
  XMLelement* owner = big->GetChildren()[1049].get();
  owner->FindElementZ("leaf", true);
  EXPECT_EQ(owner->GetElementUniqueString(), "1100-1049-");
  EXPECT_EQ(owner->GetElementFileName(0), "1100-1049-0.xmltmp");

  std::string expected;
  XMLelement* e = owner;
  // The first step adds a "d" next to "leaf", as child 1 of owner. Each of the other 299 goes
  // under an element with no children and is child 0, hence the 299 repeats of "0-".
  for (int depth = 0; depth < 300; ++depth) e = e->FindElementZ("d", true);
  for (int depth = 0; depth < 299; ++depth) expected += "0-";
  EXPECT_EQ(e->GetElementUniqueString(), "1100-1049-1-" + expected) << "leaf is child 0, the chain starts at 1";

  // This pair of calls shows that the long name works as a real file name for both writing and
  // reading.
  ASSERT_EQ(owner->UnloadElement(0), 1);
  EXPECT_TRUE(fs::exists("1100-1049-0.xmltmp"));
  ASSERT_EQ(owner->ReloadElement(0), 1);
  EXPECT_FALSE(fs::exists("1100-1049-0.xmltmp"));
  EXPECT_EQ(owner->GetChildren()[0]->GetElementName(), "leaf");
}

TEST_F(XmlElementFiles, UnloadedChildReloadsFromItsFileWhichIsThenRemoved) {
  XML document(kTree.c_str(), XML::kFromText);
  XML reference(kTree.c_str(), XML::kFromText);
  XMLelement* a = document.GetRootElement()->GetChildren()[0].get();
  ASSERT_EQ(a->UnloadElement(2), 1);
  // The slot stays in the list as a null pointer and still counts, so the siblings keep their
  // indices and with them their file names. Code that walks the children has to allow for null.
  EXPECT_EQ(a->GetChildren()[2], nullptr);
  EXPECT_EQ(a->GetChildrenNum(), 3u);
  ASSERT_TRUE(fs::exists("0-2.xmltmp"));
  EXPECT_EQ(a->ReloadElement(2), 1);
  EXPECT_FALSE(fs::exists("0-2.xmltmp"));
  ASSERT_NE(a->GetChildren()[2], nullptr);
  EXPECT_EQ(a->GetChildren()[2]->GetParent(), a);
  // The second document was never unloaded, so an empty difference means that the round trip lost
  // nothing.
  EXPECT_EQ(TreeDifference(*reference.GetRootElement(), *document.GetRootElement()), "");
  EXPECT_EQ(a->ReloadElement(2), 1) << "a loaded child reloads at once";
}

TEST_F(XmlElementFiles, PrintingReloadsUnloadedChildren) {
  XML document(kTree.c_str(), XML::kFromText);
  const std::string before = services_test::ParseAndPrint(kTree);
  XMLelement* r = document.GetRootElement();
  // The inner child is unloaded first. Unloading its owner afterwards brings it back and writes it
  // as part of 0.xmltmp.
  ASSERT_EQ(r->GetChildren()[0]->UnloadElement(2), 1);
  ASSERT_EQ(r->UnloadElement(0), 1) << "a subtree with an unloaded child of its own";
  ASSERT_EQ(r->UnloadElement(5), 1);
  EXPECT_TRUE(fs::exists("0.xmltmp"));
  EXPECT_FALSE(fs::exists("0-2.xmltmp")) << "saving a subtree reloads its own unloaded children";
  std::string printed;
  XMLOutput out(printed);
  r->Export(out, true, true, document.GetHeader());
  // The text printed before the unloading is the measure, so each reloaded child must also be back
  // in its old place.
  EXPECT_EQ(printed, before);
  // Reloading for the print uses up the files, so none of the three is left behind.
  EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

TEST_F(XmlElementFiles, MissingOrBrokenFilesLeaveTheChildUnloaded) {
  XML document(kTree.c_str(), XML::kFromText);
  XMLelement* r = document.GetRootElement();
  ASSERT_EQ(r->UnloadElement(1), 1);
  ASSERT_EQ(r->UnloadElement(2), 1);
  fs::remove("1.xmltmp");
  // End tags are matched by depth, so "</c>" closes the inner element and the outer one stays
  // open, which makes the parse fail.
  services_test::WriteFile("2.xmltmp", std::string(kProlog) + "<c><unclosed></c>");
  EXPECT_EQ(r->ReloadElement(1), 0);
  EXPECT_EQ(r->ReloadElement(2), 0);
  EXPECT_TRUE(fs::exists("2.xmltmp")) << "a file that does not parse stays";
  // Printing skips what cannot be reloaded.
  std::string printed;
  XMLOutput out(printed);
  // The two children are still null while this prints, and the remaining ones must come out all
  // the same.
  r->printc(out, 0, true, true);
  EXPECT_EQ(printed.find("<b"), std::string::npos);
  EXPECT_EQ(printed.find("<c"), std::string::npos);
  EXPECT_NE(printed.find("<d/>"), std::string::npos);
}

TEST_F(XmlElementFiles, ReleasingOrReparsingAnOwnerRemovesItsFiles) {
  {
    XML document(kTree.c_str(), XML::kFromText);
    // One file belongs to a child of the root and the other to the root itself, so the clean-up
    // has to reach both levels when the scope ends.
    ASSERT_EQ(document.GetRootElement()->GetChildren()[0]->UnloadElement(1), 1);
    ASSERT_EQ(document.GetRootElement()->UnloadElement(4), 1);
    EXPECT_TRUE(fs::exists("0-1.xmltmp"));
    EXPECT_TRUE(fs::exists("4.xmltmp"));
  }
  EXPECT_TRUE(fs::is_empty(fs::current_path()));

  XML document(kTree.c_str(), XML::kFromText);
  XMLelement* a = document.GetRootElement()->GetChildren()[0].get();
  ASSERT_EQ(a->UnloadElement(0), 1);
  // Reparse drops the children, and the file of the unloaded one has to go with them; otherwise
  // nothing would own it.
  a->Reparse("a2", false);
  EXPECT_TRUE(fs::is_empty(fs::current_path()));
  EXPECT_EQ(a->GetChildrenNum(), 0u);
}

TEST_F(XmlElementFiles, SaveOnClearWritesTheDocumentBack) {
  services_test::WriteFile("settings.xml", kTree);
  {
    // The inner scope ends the document, and that is the moment when a save could happen. The
    // change and the unloaded child must leave the source file alone.
    XML document("settings.xml", XML::kFromFile);
    document.GetRootElement()->FindElementZ("added", true)->FindVariableZ("v", true, "1 < 2");
    ASSERT_EQ(document.GetRootElement()->UnloadElement(0), 1);
  }
  EXPECT_EQ(services_test::ReadFile("settings.xml"), kTree) << "without the save flag nothing is written";
  EXPECT_FALSE(fs::exists("0.xmltmp"));
  {
    XML document("settings.xml", XML::kFromFile);
    document.GetRootElement()->FindElementZ("added", true)->FindVariableZ("v", true, "1 < 2");
    // Child 0 exists only in its own file when the document is released, so the save has to bring
    // it back first, before that file is removed.
    ASSERT_EQ(document.GetRootElement()->UnloadElement(0), 1);
    document.SetSaveOnClear(true);
  }
  EXPECT_FALSE(fs::exists("0.xmltmp"));
  XML saved("settings.xml", XML::kFromFile);
  // The saved header is compared with the default one, not with the prolog that the file was read
  // with.
  EXPECT_EQ(saved.GetHeader()->GetText(), XML::kDefaultHeader);
  // The value holds a "<", so reading it back unchanged shows that it was escaped on writing and
  // decoded on reading.
  EXPECT_EQ(saved.GetRootElement()->FindElementZ("added")->FindVariableZ("v")->GetValue(), "1 < 2");
  XML reference(kTree.c_str(), XML::kFromText);
  // Only child 0 is compared, because the saved root has the extra element "added".
  EXPECT_EQ(TreeDifference(*reference.GetRootElement()->GetChildren()[0], *saved.GetRootElement()->GetChildren()[0]),
            "");
}

}  // namespace

}  // namespace xml_element_files_test

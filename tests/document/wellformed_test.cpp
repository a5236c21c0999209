// Loading refuses what is not well-formed XML 1.0, each fault with its reason and
// position, and loads what is, with the entities of an internal subset expanded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "TestSupport.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"
#include "document/ProgramDocument.h"
#include "document/WellFormed.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// One input that must not load. The name becomes the last part of the test's name, and the xml
// goes to LoadBuffer as raw bytes, so a case may hold broken UTF-8, UTF-16 text or zero bytes.
struct Refusal {
  const char* name;
  // A std::string with its own length, not a C string, because some cases contain a NUL. Those
  // cases pass the byte count to the constructor; without it the literal would end at the NUL and
  // the bytes after it would not reach the loader.
  std::string xml;
  const char* reason;  // the whole reason, position included
};

// Loads the bytes and returns one string with two meanings, told apart by ok: the document saved
// again on success, the loader's reason on failure. Saving is fixed to UTF-8 without a byte-order
// mark, whatever the input was written in, so a Latin-1 or UTF-16 case is expected back as UTF-8
// bytes under a declaration that still names the old encoding.
std::string Load(const std::string& xml, bool& ok) {
  ProgramDocument loaded;
  std::string reason;
  ok = loaded.LoadBuffer(xml.data(), xml.size(), reason);
  // Checks a rule of ProgramDocument on each load made through this helper: it holds a document
  // exactly when LoadBuffer reports success. A refused load must not leave a partly built tree
  // behind, and a successful one must not be empty.
  EXPECT_EQ(ok, loaded.Get() != nullptr);
  return ok ? SerializeDocument(*loaded, pugi::encoding_utf8, false) : reason;
}

// Carries nothing but the parameter type. The groups of refusals below are instantiated on this
// one fixture, so a new group needs a new table and no new test body.
class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithItsReasonAndPosition) {
  // Starts as the opposite of what is expected, so the test passes only once Load has set it to
  // false.
  bool ok = true;
  const std::string reason = Load(GetParam().xml, ok);
  EXPECT_FALSE(ok) << "loaded as: " << reason;
  EXPECT_EQ(reason, GetParam().reason);
}

// Googletest accepts only letters, digits and underscores in such names, and they must differ
// within one instantiation. A table entry called "No-Digits", or a second "NoDigits" in the same
// group, would not register.
std::string Name(const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; }

// References the XML library kept as text or cut the value at.
INSTANTIATE_TEST_SUITE_P(
    References, Refused,
    ::testing::Values(
        Refusal{"UndefinedInText", "<E>a &undefined; b</E>", "Reference to undefined entity 'undefined' (line 1, column 6)"},
        Refusal{"UndefinedInAttribute", "<E a='&x;'/>", "Reference to undefined entity 'x' (line 1, column 7)"},
        Refusal{"Nul", "<E a='x&#0;y'/>", "Character reference '&#0;' names a character XML does not allow (line 1, column 8)"},
        Refusal{"One", "<E>&#1;</E>", "Character reference '&#1;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"Backspace", "<E>&#8;</E>", "Character reference '&#8;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"VerticalTab", "<E>&#xB;</E>", "Character reference '&#xB;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"FormFeed", "<E>&#xC;</E>", "Character reference '&#xC;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"ShiftOut", "<E>&#xE;</E>", "Character reference '&#xE;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"UnitSeparator", "<E>&#x1F;</E>", "Character reference '&#x1F;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"HighSurrogate", "<E>&#xD800;</E>", "Character reference '&#xD800;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"LowSurrogate", "<E>&#xDFFF;</E>", "Character reference '&#xDFFF;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"FFFE", "<E>&#xFFFE;</E>", "Character reference '&#xFFFE;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"FFFF", "<E>&#65535;</E>", "Character reference '&#65535;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"AboveUnicode", "<E>&#x110000;</E>", "Character reference '&#x110000;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"HugeDecimal", "<E>&#99999999999999999999;</E>",
                "Character reference '&#99999999999999999999;' names a character XML does not allow (line 1, column 4)"},
        Refusal{"NoDigits", "<E>&#x;</E>", "Malformed character reference (line 1, column 4)"},
        Refusal{"LoneAmpersandInAttribute", "<E a='x & y'/>", "'&' that starts no reference (write '&amp;' for the character) (line 1, column 10)"},
        Refusal{"NoSemicolon", "<E>&amp </E>", "Entity reference without its ';' (line 1, column 4)"}),
    Name);

// Characters XML does not allow, written raw, and bytes that are not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Characters, Refused,
    ::testing::Values(
        Refusal{"ControlInText", "<E>a\x01</E>", "Character U+0001 is not allowed in XML (line 1, column 5)"},
        Refusal{"VerticalTabInCData", "<E><![CDATA[\vP1\f]]></E>", "Character U+000B is not allowed in XML (line 1, column 13)"},
        Refusal{"FormFeedInAttribute", "<E a='\x0C'/>", "Character U+000C is not allowed in XML (line 1, column 7)"},
        Refusal{"UnitSeparatorInComment", "<E><!-- \x1F --></E>", "Character U+001F is not allowed in XML (line 1, column 9)"},
        Refusal{"NulInText", std::string("<E>a\0b</E>", 9), "Character U+0000 is not allowed in XML (line 1, column 5)"},
        Refusal{"RawFFFE", "<E>\xEF\xBF\xBE</E>", "Character U+FFFE is not allowed in XML (line 1, column 4)"},
        Refusal{"RawFFFF", "<E>\xEF\xBF\xBF</E>", "Character U+FFFF is not allowed in XML (line 1, column 4)"},
        Refusal{"OverlongSlash", "<E>\xC0\xAF</E>", "Invalid UTF-8 byte sequence (line 1, column 4)"},
        Refusal{"OverlongC1", "<E>\xC1\xBF</E>", "Invalid UTF-8 byte sequence (line 1, column 4)"},
        Refusal{"OverlongThreeBytes", "<E>\xE0\x80\xAF</E>", "Invalid UTF-8 byte sequence (line 1, column 4)"},
        Refusal{"OverlongFourBytes", "<E>\xF0\x80\x80\xAF</E>", "Invalid UTF-8 byte sequence (line 1, column 4)"},
        Refusal{"EncodedSurrogate", "<E>\xED\xA0\x80</E>", "Invalid UTF-8 byte sequence (line 1, column 4)"},
        Refusal{"Truncated", "<E>\xE2\x82</E>", "Invalid UTF-8 byte sequence (line 1, column 4)"},
        Refusal{"TruncatedAtTheEnd", "<E/>\n<!--\xE2", "Invalid UTF-8 byte sequence (line 2, column 5)"},
        Refusal{"AboveUnicodeF5", "<E>\xF5\x80\x80\x80</E>", "Invalid UTF-8 byte sequence (line 1, column 4)"},
        Refusal{"ByteFF", "<E a='\xFF'/>", "Invalid UTF-8 byte sequence (line 1, column 7)"},
        Refusal{"StrayContinuation", "<E>\x80</E>", "Invalid UTF-8 byte sequence (line 1, column 4)"},
        Refusal{"InAName", "<E\xC3/>", "Invalid UTF-8 byte sequence (line 1, column 3)"},
        // Columns count characters: the three before the fault are six bytes.
        Refusal{"ColumnInCharacters", "<E>\xC3\xA9\xC3\xA9\xC3\xA9\x01</E>", "Character U+0001 is not allowed in XML (line 1, column 7)"}),
    Name);

// What lies outside the root element.
INSTANTIATE_TEST_SUITE_P(
    OutsideTheRoot, Refused,
    ::testing::Values(
        Refusal{"JunkBefore", "junk <Editor audit=\"1\"/>", "Text outside the root element (line 1, column 1)"},
        Refusal{"TextAfter", "<Editor/>trailing", "Text outside the root element (line 1, column 10)"},
        Refusal{"ReferenceAfter", "<Editor/>\n&amp;", "Text outside the root element (line 2, column 1)"},
        Refusal{"SecondRoot", "<Editor/>\r\n<Editor/>", "More than one root element (line 2, column 1)"},
        Refusal{"SecondDeclaration", "<?xml version=\"1.0\"?>\n<?xml version=\"1.0\"?><E/>",
                "XML declaration not at the start of the document (line 2, column 1)"},
        Refusal{"DeclarationAfterRoot", "<E/><?xml version=\"1.0\"?>", "XML declaration not at the start of the document (line 1, column 5)"},
        Refusal{"DoctypeAfterRoot", "<Editor/>\n<!DOCTYPE Editor>", "Document type declaration after the root element (line 2, column 1)"},
        Refusal{"EndTagAfterRoot", "<E/></E>", "End tag outside the root element (line 1, column 5)"},
        Refusal{"Nothing", "  \n ", "No document element found (line 2, column 2)"},
        // The document type road's parser takes a NUL for the end of the text.
        Refusal{"BytesAfterANulWithADoctype", std::string("<!DOCTYPE E><E/>\0junk<<&\xFF", 26),
                "Character U+0000 is not allowed in XML (line 1, column 17)"},
        Refusal{"NulInsideTheRootWithADoctype", std::string("<!DOCTYPE E><E>a\0b</E>", 22),
                "Character U+0000 is not allowed in XML (line 1, column 17)"}),
    Name);

// Markup the XML library lets through.
INSTANTIATE_TEST_SUITE_P(
    Markup, Refused,
    ::testing::Values(
        Refusal{"DoubleHyphenInComment", "<E><!-- a -- b --></E>", "\"--\" inside a comment (line 1, column 11)"},
        Refusal{"CommentEndingInHyphen", "<E><!-- a ---></E>", "\"--\" inside a comment (line 1, column 11)"},
        Refusal{"CDataEndInText", "<E>a ]]> b</E>", "\"]]>\" in text (line 1, column 6)"},
        Refusal{"LessThanInAttribute", "<E a='<'/>", "'<' in an attribute value (line 1, column 7)"},
        Refusal{"NameStartingWithDigit", "<1E/>", "Invalid element name (line 1, column 2)"},
        Refusal{"NameStartingWithHyphen", "<E><-x/></E>", "Invalid element name (line 1, column 5)"},
        Refusal{"AttributeStartingWithDot", "<E .a='1'/>", "Invalid attribute name (line 1, column 4)"},
        Refusal{"NoSpaceBetweenAttributes", "<E a='1'b='2'/>", "Malformed start tag of 'E' (line 1, column 9)"},
        Refusal{"UnquotedValue", "<E a=1/>", "Attribute value without quotes (line 1, column 6)"},
        Refusal{"AttributeWithoutValue", "<E a/>", "Attribute 'a' without a value (line 1, column 5)"},
        Refusal{"DuplicateAfterSixteen",
                "<E a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' b1='' b2='' b3='' b4='' b5='' b6='' b7='' "
                "b8='' b9='' a5=''/>",
                "Duplicate attribute 'a5' in element 'E' (line 1, column 112)"},
        Refusal{"DoctypeWithoutSpace", "<!DOCTYPEE><E/>", "White space required after '<!DOCTYPE' (line 1, column 10)"},
        Refusal{"DoctypeWithoutName", "<!DOCTYPE", "White space required after '<!DOCTYPE' (line 1, column 10)"},
        Refusal{"ReservedPiTarget", "<E><?XmL x?></E>", "Processing instruction target 'XmL' is reserved (line 1, column 4)"},
        Refusal{"PiWithoutTarget", "<E><? x?></E>", "Processing instruction without a target (line 1, column 6)"},
        Refusal{"MismatchedEndTag", "<E>\n\t<A></B>\n</E>", "End tag '</B>' does not match the start tag '<A>' (line 2, column 5)"},
        Refusal{"Unclosed", "<E><A>", "Element 'A' is not closed (line 1, column 7)"},
        Refusal{"DeclarationInElement", "<E><!ELEMENT E ANY></E>", "Markup declaration inside an element (line 1, column 4)"},
        Refusal{"VersionTwo", "<?xml version=\"2.0\"?><E/>",
                "Malformed XML declaration: the version must be 1. followed by digits (line 1, column 16)"},
        Refusal{"BadStandalone", "<?xml version=\"1.0\" standalone=\"maybe\"?><E/>",
                "Malformed XML declaration: standalone must be \"yes\" or \"no\" (line 1, column 33)"}),
    Name);

// Writes the low byte of each unit first: U+4E2D becomes 2D 4E. It works on 16-bit units and does
// not check surrogates, which lets a case pass a lone 0xD800 through to the decoder. Without the
// mark, the decoder has nothing but the byte pattern and the declaration to go by.
std::string Utf16Le(const std::u16string& text, bool bom) {
  std::string bytes = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The text in UTF-16 or UTF-32, little- or big-endian, with its byte-order mark.
std::string Wide(const std::u32string& text, int unit, bool little) {
  std::string bytes;
  // Appends one value as unit bytes. The shift runs upwards from 0 for little-endian and downwards
  // to 0 for big-endian: 0xFEFF comes out as FF FE or FE FF with two bytes, and as FF FE 00 00 or
  // 00 00 FE FF with four. No surrogate pairs are made, so with a unit of 2 a character above
  // U+FFFF would lose its upper bits.
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < unit; ++i) {
      const int shift = 8 * (little ? i : unit - 1 - i);
      bytes += static_cast<char>((v >> shift) & 0xFF);
    }
  };
  // This is the document's own mark. The cases that begin their text with U+FEFF therefore start
  // with two, and the second one has to be refused as text before the root.
  put(0xFEFF);
  for (char32_t c : text) put(static_cast<std::uint32_t>(c));
  return bytes;
}

// Byte-order marks that contradict the declaration, and encodings not decoded.
INSTANTIATE_TEST_SUITE_P(
    Encodings, Refused,
    ::testing::Values(
        Refusal{"Utf8BomDeclaresUtf16", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?><E/>",
                "The byte-order mark says UTF-8 but the document declares encoding 'UTF-16' (line 1, column 31)"},
        Refusal{"Utf16BomDeclaresUtf8", Utf16Le(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><E/>", true),
                "The document is written in UTF-16 but declares encoding 'UTF-8' (line 1, column 31)"},
        Refusal{"Utf16WithoutBomOrDeclaration", Utf16Le(u"<?xml version=\"1.0\"?><E/>", false),
                "A UTF-16 document without a byte-order mark must declare its encoding (line 1, column 1)"},
        Refusal{"DeclaresUtf16ButIsNot", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><E/>",
                "The document declares encoding 'UTF-16' but is not written in it (line 1, column 31)"},
        Refusal{"Windows1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><E>\x80</E>",
                "Encoding 'windows-1252' is not supported (UTF-8, UTF-16, UTF-32, ISO-8859-1 and US-ASCII are) (line 1, column 31)"},
        Refusal{"AsciiWithHighByte", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<E>\xE9</E>",
                "The byte 0xE9 is not US-ASCII (line 2, column 4)"},
        Refusal{"Utf16LoneSurrogate", Utf16Le(u"<E>\xD800</E>", true),
                "Invalid UTF-16: a high surrogate without its low surrogate (line 1, column 4)"},
        Refusal{"Utf16Truncated", Utf16Le(u"<E/>", true) + "x", "Truncated UTF-16 text (line 1, column 5)"},
        // A second mark is a U+FEFF before the root, whatever it decodes to.
        Refusal{"SecondBomUtf16Le", Wide(U"\uFEFF<E/>", 2, true), "Text outside the root element (line 1, column 1)"},
        Refusal{"SecondBomUtf16Be", Wide(U"\uFEFF<E/>", 2, false), "Text outside the root element (line 1, column 1)"},
        Refusal{"SecondBomUtf32Le", Wide(U"\uFEFF<E/>", 4, true), "Text outside the root element (line 1, column 1)"},
        Refusal{"SecondBomUtf32Be", Wide(U"\uFEFF<E/>", 4, false), "Text outside the root element (line 1, column 1)"},
        Refusal{"SecondBomBeforeADoctype", Wide(U"\uFEFF<!DOCTYPE E><E/>", 2, true),
                "Text outside the root element (line 1, column 1)"},
        Refusal{"EncodingNameMalformed", "<?xml version=\"1.0\" encoding=\"UTF 8\"?><E/>",
                "Malformed XML declaration: the encoding name is not a valid name (line 1, column 31)"}),
    Name);

// Documents with a document type declaration: what they declare must be complete
// and bounded.
INSTANTIATE_TEST_SUITE_P(
    DocumentType, Refused,
    ::testing::Values(
        Refusal{"UndeclaredEntity", "<!DOCTYPE E [<!ENTITY a 'x'>]>\n<E>&b;</E>", "Entity 'b' not defined (line 2, column 7)"},
        // Columns in characters on this road too: three characters of two bytes.
        Refusal{"UndeclaredAfterNonAscii", "<!DOCTYPE E [<!ENTITY a 'x'>]>\n<E>\xC3\xA9\xC3\xA9\xC3\xA9&b;</E>",
                "Entity 'b' not defined (line 2, column 10)"},
        Refusal{"UndeclaredWithExternalSubset", "<!DOCTYPE E SYSTEM 'e.dtd'>\n<E>&b;</E>",
                "Reference to entity 'b', which is declared nowhere the compiler reads (external declarations are never "
                "read) (line 2, column 7)"},
        Refusal{"UndeclaredInAttributeWithExternalSubset", "<!DOCTYPE E SYSTEM 'e.dtd'>\n<E a='&b;'/>",
                "Reference to entity 'b', which is declared nowhere the compiler reads (external declarations are never "
                "read) (line 2, column 10)"},
        Refusal{"ExternalInAttribute", "<!DOCTYPE E [<!ENTITY x SYSTEM 'x.txt'>]>\n<E a='&x;'/>",
                "Reference to the external entity 'x', which is never read (line 2, column 10)"},
        Refusal{"ExternalThroughAnEntityInText", "<!DOCTYPE E [<!ENTITY x SYSTEM 'x.txt'><!ENTITY y '&x;'>]>\n<E>&y;</E>",
                "Reference to the external entity 'x', which is never read (line 2, column 7)"},
        Refusal{"Recursive", "<!DOCTYPE E [<!ENTITY a '&b;'><!ENTITY b '&a;'>]>\n<E>&a;</E>",
                "Entity expansion refused: the entities refer to each other in a loop or expand beyond bounds (line 1, column 4)"},
        Refusal{"LessThanThroughAnEntityInAttribute", "<!DOCTYPE E [<!ENTITY a '&#60;'>]>\n<E v='&a;'/>",
                "'<' in entity 'a' is not allowed in attributes values (line 2, column 10)"},
        Refusal{"DeepUnderADoctype",
                [] {
                  // With a document type declaration a lower depth limit applies, 256 in the
                  // expected message, so these kMaxElementDepth + 1 start tags go well past it.
                  // The declaration is 12 characters and 257 tags of 3 characters follow, 783 in
                  // all, so column 784 is the one just after the tag that goes too deep. No end
                  // tags are needed, since the load stops there.
                  std::string x = "<!DOCTYPE N>";
                  for (std::size_t i = 0; i <= kMaxElementDepth; ++i) x += "<N>";
                  return x;
                }(),
                "Elements nested more than 256 levels deep (line 1, column 784)"}),
    Name);

// One input that must load, with its saved form. The same type serves the tests for accepted
// documents, for names without namespaces and for failing allocations, so its expected text has to
// be what Load or SerializeDocument gives in UTF-8.
struct Loading {
  const char* name;
  std::string xml;
  // Written in the serializer's style, not the input's: double quotes around values, <E/> for an
  // element without content, a declaration or document type on its own line, and a line feed at
  // the end. An input of <E a='1'/> is expected as <E a="1"/> and a line feed.
  std::string expected;  // the document as saved again (UTF-8, no BOM)
};

// Shared by the group of unusual but allowed documents and the group with internal subsets. Both
// go through the one test below.
class Loads : public ::testing::TestWithParam<Loading> {};

TEST_P(Loads, AndReadsBackAsExpected) {
  bool ok = false;
  const std::string saved = Load(GetParam().xml, ok);
  // An ASSERT, because after a failed load the string is the reason and comparing it with the
  // expected document would say nothing more. Streaming it shows why the document was refused.
  ASSERT_TRUE(ok) << saved;
  EXPECT_EQ(saved, GetParam().expected);
}

// The same job as Name for the other parameter type; googletest passes a TestParamInfo of the
// fixture's own type, so one plain function cannot serve both.
std::string LoadingName(const ::testing::TestParamInfo<Loading>& info) { return info.param.name; }

// What XML allows that a stricter reading would refuse.
INSTANTIATE_TEST_SUITE_P(
    Allowed, Loads,
    ::testing::Values(
        Loading{"FifthEditionNames", "<\xE0\xB8\x81:x a\xCC\x80='1'/>", "<\xE0\xB8\x81:x a\xCC\x80=\"1\"/>\n"},
        Loading{"CharacterReferencesToAllowedCharacters", "<E a='&#9;&#x10FFFF;'>&#xD7FF;&#xE000;</E>",
                "<E a=\"&#09;\xF4\x8F\xBF\xBF\">\xED\x9F\xBF\xEE\x80\x80</E>\n"},
        Loading{"GreaterThanAndBracketsInText", "<E a='>'>] ]] ]>]</E>", "<E a=\">\">] ]] ]&gt;]</E>\n"},
        Loading{"SingleHyphensInComment", "<E><!-- a - b - --></E>", "<E><!-- a - b - --></E>\n"},
        Loading{"PiTargetsBeginningWithXml", "<?xml-stylesheet href='a'?><E><?xmlfoo?></E>",
                "<?xml-stylesheet href='a'?>\n<E><?xmlfoo?></E>\n"},
        Loading{"WhitespaceAroundTheRoot", "\n\t <E/> \r\n", "<E/>\n"},
        Loading{"VersionOnePointNine", "<?xml version='1.9'?><E/>", "<?xml version=\"1.9\"?>\n<E/>\n"},
        Loading{"AsciiDeclared", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><E>x</E>",
                "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<E>x</E>\n"},
        Loading{"DepthAtTheLimit",
                [] {
                  // Exactly kMaxElementDepth nested elements, the deepest document that still
                  // loads. One level more is refused, as the test of the first fault shows, so the
                  // two together fix the limit from both sides.
                  std::string x;
                  for (std::size_t i = 0; i < kMaxElementDepth; ++i) x += "<N>";
                  for (std::size_t i = 0; i < kMaxElementDepth; ++i) x += "</N>";
                  return x;
                }(),
                [] {
                  // The innermost element has no content and is saved in the short form. The loops
                  // therefore start at 1: with a limit of 1000 there are 999 start tags, one <N/>
                  // and 999 end tags, and the serializer's final line feed.
                  std::string x;
                  for (std::size_t i = 1; i < kMaxElementDepth; ++i) x += "<N>";
                  x += "<N/>";
                  for (std::size_t i = 1; i < kMaxElementDepth; ++i) x += "</N>";
                  return x + "\n";
                }()}),
    LoadingName);

// Internal subsets: entities expanded in text and attribute values, nested ones and
// markup included, defaults supplied, the declaration kept as written.
INSTANTIATE_TEST_SUITE_P(
    DocumentType, Loads,
    ::testing::Values(
        Loading{"EntityInTextAndAttribute", "<!DOCTYPE E [<!ENTITY w 'wire'>]>\n<E a='&w;'>x&w;y</E>",
                "<!DOCTYPE E [<!ENTITY w 'wire'>]>\n<E a=\"wire\">xwirey</E>\n"},
        Loading{"NestedEntities", "<!DOCTYPE E [<!ENTITY a 'A'><!ENTITY b '&a;&a;'><!ENTITY c '[&b;]'>]>\n<E>&c;</E>",
                "<!DOCTYPE E [<!ENTITY a 'A'><!ENTITY b '&a;&a;'><!ENTITY c '[&b;]'>]>\n<E>[AA]</E>\n"},
        Loading{"EntityWithMarkup", "<!DOCTYPE E [<!ENTITY m '<B c=\"1\">t</B><!--n-->'>]>\n<E>&m;</E>",
                "<!DOCTYPE E [<!ENTITY m '<B c=\"1\">t</B><!--n-->'>]>\n<E><B c=\"1\">t</B><!--n--></E>\n"},
        Loading{"CharacterReferenceInEntity", "<!DOCTYPE E [<!ENTITY amp2 '&#38;#38;'>]>\n<E>&amp2;</E>",
                "<!DOCTYPE E [<!ENTITY amp2 '&#38;#38;'>]>\n<E>&amp;</E>\n"},
        Loading{"DefaultAttribute", "<!DOCTYPE E [<!ATTLIST E audit CDATA '1'>]>\n<E/>",
                "<!DOCTYPE E [<!ATTLIST E audit CDATA '1'>]>\n<E audit=\"1\"/>\n"},
        Loading{"TokenAttributeNormalised", "<!DOCTYPE E [<!ATTLIST E k NMTOKENS #IMPLIED>]>\n<E k='  a   b '/>",
                "<!DOCTYPE E [<!ATTLIST E k NMTOKENS #IMPLIED>]>\n<E k=\"a b\"/>\n"},
        Loading{"ParameterEntity", "<!DOCTYPE E [<!ENTITY % d '<!ENTITY w \"wire\">'> %d;]>\n<E>&w;</E>",
                "<!DOCTYPE E [<!ENTITY % d '<!ENTITY w \"wire\">'> %d;]>\n<E>wire</E>\n"},
        Loading{"ExternalSubsetNotNeeded", "<!DOCTYPE E SYSTEM \"never-read.dtd\">\n<E>&amp;</E>",
                "<!DOCTYPE E SYSTEM \"never-read.dtd\">\n<E>&amp;</E>\n"},
        Loading{"UnusedExternalEntity", "<!DOCTYPE E [<!ENTITY x SYSTEM 'x.txt'>]>\n<E/>",
                "<!DOCTYPE E [<!ENTITY x SYSTEM 'x.txt'>]>\n<E/>\n"},
        // The text reaches the parser decoded, whatever the declaration names.
        Loading{"Latin1", "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE E [<!ENTITY e '\xE9'>]><E>&e;\xFC</E>",
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE E [<!ENTITY e '\xC3\xA9'>]>\n<E>\xC3\xA9\xC3\xBC</E>\n"},
        Loading{"Utf16", Utf16Le(u"<?xml version='1.0' encoding='UTF-16'?><!DOCTYPE E [<!ENTITY e '\u4E2D'>]><E a='&e;'/>", true),
                "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!DOCTYPE E [<!ENTITY e '\xE4\xB8\xAD'>]>\n<E a=\"\xE4\xB8\xAD\"/>\n"},
        // Attribute-value normalisation: a character reference keeps its character,
        // also one reached through an entity; white space written as such is a space.
        Loading{"TabThroughAnEntityInAnAttribute", "<!DOCTYPE E [<!ENTITY u \"a&#38;#9;b\">]>\n<E t=\"&u;\"/>",
                "<!DOCTYPE E [<!ENTITY u \"a&#38;#9;b\">]>\n<E t=\"a&#09;b\"/>\n"},
        Loading{"LiteralTabOfAnEntityInAnAttribute", "<!DOCTYPE E [<!ENTITY u \"a\tb\">]>\n<E t=\"&u;\"/>",
                "<!DOCTYPE E [<!ENTITY u \"a\tb\">]>\n<E t=\"a b\"/>\n"},
        Loading{"ReferencesAndBreaksBesideAnEntity",
                "<!DOCTYPE E [<!ENTITY u \"a&#38;#10;b\">]>\n<E t=\"&u;&#13;x\r\ny\tz&amp;&#x9;\"/>",
                "<!DOCTYPE E [<!ENTITY u \"a&#38;#10;b\">]>\n<E t=\"a&#10;b&#13;x y z&amp;&#09;\"/>\n"},
        Loading{"NestedEntitiesInAnAttribute",
                "<!DOCTYPE E [<!ENTITY a \"&#38;#9;\"><!ENTITY b \"[&a;&#38;lt;]\">]>\n<E t='&b;&b;'/>",
                "<!DOCTYPE E [<!ENTITY a \"&#38;#9;\"><!ENTITY b \"[&a;&#38;lt;]\">]>\n<E t=\"[&#09;&lt;][&#09;&lt;]\"/>\n"},
        Loading{"TokenTypeCollapsesOnlySpaces",
                "<!DOCTYPE E [<!ENTITY u \"&#38;#9;\"><!ATTLIST E k NMTOKENS #IMPLIED>]>\n<E k=\"  a &u; b  \"/>",
                "<!DOCTYPE E [<!ENTITY u \"&#38;#9;\"><!ATTLIST E k NMTOKENS #IMPLIED>]>\n<E k=\"a &#09; b\"/>\n"},
        // Defaults in the order declared; the first declaration of an attribute binds,
        // and a value written in the element wins.
        Loading{"DefaultsInDeclarationOrder",
                "<!DOCTYPE E [<!ATTLIST E b CDATA '2' a CDATA '1' c CDATA #IMPLIED><!ATTLIST E a CDATA '3'>]>\n"
                "<E/>",
                "<!DOCTYPE E [<!ATTLIST E b CDATA '2' a CDATA '1' c CDATA #IMPLIED><!ATTLIST E a CDATA '3'>]>\n"
                "<E b=\"2\" a=\"1\"/>\n"},
        Loading{"WrittenValueBeforeADefault", "<!DOCTYPE E [<!ATTLIST E a CDATA '1' b CDATA #FIXED 'f'>]>\n<E a='w'/>",
                "<!DOCTYPE E [<!ATTLIST E a CDATA '1' b CDATA #FIXED 'f'>]>\n<E a=\"w\" b=\"f\"/>\n"},
        Loading{"DefaultsOfAnotherElementOnly", "<!DOCTYPE E [<!ATTLIST F a CDATA '1'>]>\n<E><F/></E>",
                "<!DOCTYPE E [<!ATTLIST F a CDATA '1'>]>\n<E><F a=\"1\"/></E>\n"}),
    LoadingName);

// Names are read without namespaces on both roads: what only the namespace rules
// forbid loads the same with and without a document type declaration.
class NamespacesOff : public ::testing::TestWithParam<Loading> {};

// Loads the same text twice, first bare and then behind a document type declaration, because the
// two ways of loading use different parsers and must agree on names. A parser that applied the
// namespace rules would refuse some of these cases on the second load only.
TEST_P(NamespacesOff, OnBothRoads) {
  bool ok = false;
  EXPECT_EQ(Load(GetParam().xml, ok), GetParam().expected);
  EXPECT_TRUE(ok);
  // Declares nothing, so it adds no entities or defaults. Its name need not match the root:
  // <a:b:9/> must load behind it too, because loading checks that the document is well-formed and
  // not that it is valid. The line feed is what the serializer writes after the node, so the same
  // prefix fits both the input and the expected text.
  const std::string doctype = "<!DOCTYPE E>\n";
  EXPECT_EQ(Load(doctype + GetParam().xml, ok), doctype + GetParam().expected);
  EXPECT_TRUE(ok);
}

// In SameLocalNameTwoPrefixes both prefixes are bound to "u", so p:a and q:a would be one
// attribute under the namespace rules and the element would be refused as having a duplicate.
// Compared as written, the two names differ and both are kept.
INSTANTIATE_TEST_SUITE_P(
    Names, NamespacesOff,
    ::testing::Values(Loading{"EmptyPrefixDeclaration", "<E xmlns:p=\"\" a=\"1\"/>", "<E xmlns:p=\"\" a=\"1\"/>\n"},
                      Loading{"XmlPrefixRebound", "<E xmlns:xml=\"x\"/>", "<E xmlns:xml=\"x\"/>\n"},
                      Loading{"XmlnsPrefixDeclared", "<E xmlns:xmlns=\"y\" xmlns=\"d\"/>", "<E xmlns:xmlns=\"y\" xmlns=\"d\"/>\n"},
                      Loading{"TwoColons", "<a:b:9/>", "<a:b:9/>\n"},
                      Loading{"UndeclaredPrefixes", "<p:E q:a=\"1\"><r:F/></p:E>", "<p:E q:a=\"1\"><r:F/></p:E>\n"},
                      Loading{"SameLocalNameTwoPrefixes", "<E p:a=\"1\" q:a=\"2\" xmlns:p=\"u\" xmlns:q=\"u\"/>",
                              "<E p:a=\"1\" q:a=\"2\" xmlns:p=\"u\" xmlns:q=\"u\"/>\n"},
                      Loading{"ColonAtTheEdges", "<:E a:=\"1\"/>", "<:E a:=\"1\"/>\n"}),
    LoadingName);

// A document with a document type declaration goes another way through loading;
// one that uses none of it must come out exactly as the fast way gives it.
TEST(DocumentTypeRoad, GivesTheSameDocumentAsTheFastRoad) {
  // Mixes the constructs where two parsers could easily differ: CR LF inside and outside CDATA,
  // tab and line feed references beside a literal line break in a value, an empty element in both
  // forms, a carriage return reference in text, and comments and instructions inside and outside
  // the root.
  const std::string body =
      "<!-- header -->\r\n<?editor build='7'?>\n<Editor audit=\"1\" name=\"Door &amp; seat\" t=\"a&#9;b&#10;c\n"
      "d\">\n\t<Harness>\r\n\t\t<Phase name=\"P1\"><![CDATA[\r\n\t\t\t3,40,W5,x\n]]></Phase>\n\t\t<!-- f -->\n"
      "\t\t<Empty></Empty><X/>\n\t</Harness>\n\t<Notes>  two &lt;kept&gt; &#13; &#xE9;  </Notes>\n<?pi  data ?></Editor>\n"
      "<!-- after -->\n";
  // Kept apart from the body because a document type declaration must stand between the XML
  // declaration and the root; the second load puts it exactly there.
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='no'?>\n";
  bool ok = false;
  const std::string fast = Load(declaration + body, ok);
  ASSERT_TRUE(ok) << fast;
  // An element declaration and a comment change nothing in the content: no entity to expand, no
  // default to supply, no attribute type to normalise. Any difference between the two results then
  // comes from the way of loading and not from the subset.
  const std::string doctype = "<!DOCTYPE Editor [\n<!ELEMENT Editor ANY>\n<!-- in the subset -->\n]>\n";
  const std::string other = Load(declaration + doctype + body, ok);
  ASSERT_TRUE(ok) << other;
  std::string expected = fast;
  // The saved forms may differ in this one node, so it is put into the first result in front of
  // the header comment, where the serializer writes it on a line of its own. Everything else has
  // to match byte for byte.
  expected.insert(expected.find("<!-- header -->"), "<!DOCTYPE Editor [\n<!ELEMENT Editor ANY>\n<!-- in the subset -->\n]>\n");
  EXPECT_EQ(other, expected);
}

// Positions: lines at each kind of line break, columns in characters from 1, the
// byte-order mark no character.
struct Position {
  const char* name;
  std::string text;
  // Counted in bytes from the start of the text, byte-order mark included, whereas the expected
  // column counts characters. It may lie beyond the end.
  std::size_t offset;
  // Only the position; the test puts the reason "R" and a space in front.
  const char* expected;
};

class Positions : public ::testing::TestWithParam<Position> {};

// Tests the position arithmetic by itself, without a load: a fault starts with just a reason and a
// byte offset, Place works out the line and column from the text, and Text joins them to the
// reason.
TEST_P(Positions, CountLinesAndCharacters) {
  const Position& p = GetParam();
  LoadFault fault{"R", p.offset};
  Place(fault, p.text.data(), p.text.size());
  EXPECT_EQ(fault.Text(), std::string("R ") + p.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Positions,
    ::testing::Values(Position{"Start", "abc", 0, "(line 1, column 1)"},
                      Position{"LineFeeds", "a\nbc\nd", 6, "(line 3, column 2)"},
                      Position{"CrLfIsOneBreak", "a\r\nb", 3, "(line 2, column 1)"},
                      Position{"LoneCarriageReturn", "a\rb", 2, "(line 2, column 1)"},
                      Position{"AtTheLineFeedOfCrLf", "a\r\nb", 2, "(line 1, column 2)"},
                      Position{"MultiByteCharacters", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80x", 9, "(line 1, column 4)"},
                      Position{"ByteOrderMarkIsNoCharacter", "\xEF\xBB\xBFxy", 4, "(line 1, column 2)"},
                      Position{"PastTheEnd", "ab", 99, "(line 1, column 3)"}),
    [](const ::testing::TestParamInfo<Position>& info) { return std::string(info.param.name); });

// The checks run in one scan, so the fault reported is the first in the document.
TEST(FirstFault, IsTheFirstInDocumentOrder) {
  // Left without end tags and deeper than the limit, so this string is a fault of its own wherever
  // it is placed. Each check below pairs two faults and expects the earlier one.
  std::string deep;
  for (std::size_t i = 0; i < kMaxElementDepth + 5; ++i) deep += "<N>";
  bool ok = true;
  // The repeated attribute stands at column 10 of the root's start tag, before the nesting that
  // goes too deep. A separate depth check run ahead of the attribute check would report the wrong
  // fault here.
  EXPECT_EQ(Load("<E a='1' a='2'>" + deep, ok), "Duplicate attribute 'a' in element 'E' (line 1, column 10)");
  // The root is level 1, so the thousandth <N> is level 1001 and the first one too deep. The first
  // <N> starts at column 4 and each takes 3 characters, which puts that tag at 4 + 3 * 999 = 3001.
  // The duplicate attribute after it must not be reached.
  EXPECT_EQ(Load("<E>" + deep + "<F a='1' a='2'/>", ok),
            "Elements nested more than 1000 levels deep (line 1, column " + std::to_string(4 + 3 * 999) + ")");
  // These two inputs hold the same pair of faults in opposite order, so neither kind of check may
  // take precedence over the other.
  EXPECT_EQ(Load("<E>&bad;\x01</E>", ok), "Reference to undefined entity 'bad' (line 1, column 4)");
  EXPECT_EQ(Load("<E>\x01&bad;</E>", ok), "Character U+0001 is not allowed in XML (line 1, column 4)");
}

// The scan takes plain text, simple start tags, CDATA sections and the end tags
// closing them by a shorter road, and leaves every other construct to the full
// reading. At each point where the shorter road gives up, both give the same.
struct Road {
  // One text for both scans. The case names tell which construct makes the shorter road hand over
  // to the full reading.
  const char* name;
  std::string xml;
  // The outcome alone is written down here. Reason and offset are not listed per case; the test
  // requires them to be equal between the two scans, so rewording a message does not touch this
  // table.
  ScanOutcome expected;
};

class BothRoads : public ::testing::TestWithParam<Road> {};

// Compares the scan that uses the shorter road with the one that reads everything in full, on one
// decoded text. The faults are compared as the scans leave them, with the raw offset and without
// Place, so a mistake in counting lines or columns cannot hide a difference.
TEST_P(BothRoads, GiveTheSameOutcomeReasonAndOffset) {
  std::string bytes = GetParam().xml;
  // Taken from the XML library's allocator because the text that DecodeDocument hands back is
  // released through that library's deallocator further down. A buffer from new or malloc could
  // end up with the wrong release function once other memory functions are installed.
  char* raw = static_cast<char*>(pugi::get_memory_allocation_function()(bytes.size() + 1));
  std::memcpy(raw, bytes.data(), bytes.size());
  DecodedText text;
  LoadFault decoding;
  // Decoding has to succeed even for the cases that are refused later. It is the scans that are
  // compared here, and without decoded text there is nothing for them to read.
  ASSERT_TRUE(DecodeDocument(raw, bytes.size(), text, decoding)) << decoding.reason;
  LoadFault shortFault, fullFault;
  const ScanOutcome shortRoad = ScanWellFormed(text, shortFault);
  const ScanOutcome fullRoad = ScanWellFormedFully(text, fullFault);
  // The text is released here and raw is not freed separately, since the buffer belongs to the
  // decoded text once decoding has succeeded. This must come after both scans, which read from it.
  pugi::get_memory_deallocation_function()(text.data);
  EXPECT_EQ(shortRoad, GetParam().expected) << shortFault.reason;
  // Only the first outcome is checked against the table; the full scan is held to the first one.
  // For a well-formed text the two comparisons below then require that both faults were left in
  // the same state.
  EXPECT_EQ(fullRoad, shortRoad);
  EXPECT_EQ(fullFault.reason, shortFault.reason);
  EXPECT_EQ(fullFault.offset, shortFault.offset);
}

// Builds balanced nesting around the given content: Nested(2, "x") gives <N><N>x</N></N>. The
// result is well-formed by its tags alone, so a refusal comes from the depth or from the content.
std::string Nested(std::size_t levels, const std::string& inside) {
  std::string x;
  for (std::size_t i = 0; i < levels; ++i) x += "<N>";
  x += inside;
  for (std::size_t i = 0; i < levels; ++i) x += "</N>";
  return x;
}

// At kMaxElementDepth levels the innermost element may be empty but may not hold anything: text, a
// CDATA section or another element inside it counts as one level more and is refused. The shorter
// road handles text and CDATA itself, so it has to apply the same limit there as the full reading
// does.
INSTANTIATE_TEST_SUITE_P(
    WhereTheShortRoadGivesUp, BothRoads,
    ::testing::Values(
        Road{"Plain", "<E a='1' b=\"2\">\n\t<F c=''/><G><![CDATA[3,40]]></G>\n</E>", ScanOutcome::kWellFormed},
        Road{"ReferenceInValue", "<E><F a='x&amp;y' b='&bad;'/></E>", ScanOutcome::kRefused},
        Road{"ReferenceInText", "<E><F>a &lt; b</F>&#1;</E>", ScanOutcome::kRefused},
        Road{"OtherQuoteInValue", "<E><F a='\"' b=\"'\"/></E>", ScanOutcome::kWellFormed},
        Road{"LessThanInValue", "<E><F a='1' b='<'/></E>", ScanOutcome::kRefused},
        Road{"RepeatedAttribute", "<E><F a='1' a='<'/></E>", ScanOutcome::kRefused},
        Road{"RepeatedAttributeValueFine", "<E><F a='1' a='2'/></E>", ScanOutcome::kRefused},
        Road{"NonAsciiElementName", "<E>\n\t<F\xC3\xA9 a='1'/><\xC3\xA9/></E>", ScanOutcome::kWellFormed},
        Road{"NonAsciiAttributeName", "<E><F a\xC3\xA9='1' a\xC3='2'/></E>", ScanOutcome::kRefused},
        Road{"NonAsciiInValueAndText", "<E><F a='\xC3\xA9'>\xE4\xB8\xAD</F><G a='\xFF'/></E>", ScanOutcome::kRefused},
        Road{"BracketsInCData", "<E><![CDATA[a]b]]c]]]></E>", ScanOutcome::kWellFormed},
        Road{"ControlInCData", "<E><![CDATA[a\x01]]></E>", ScanOutcome::kRefused},
        Road{"UnclosedCData", "<E><![CDATA[abc", ScanOutcome::kRefused},
        Road{"CDataEndInText", "<E><F>a]]>b</F></E>", ScanOutcome::kRefused},
        Road{"SpaceInEndTag", "<E><F></F ></E>", ScanOutcome::kWellFormed},
        Road{"MismatchedEndTag", "<E><F></Fx></E>", ScanOutcome::kRefused},
        Road{"EndTagCutShort", "<E><Fxyz></F", ScanOutcome::kRefused},
        Road{"LineBreaksInAStartTag", "<E><F\r\n\ta = \"1\"\n/></E>", ScanOutcome::kWellFormed},
        Road{"NoSpaceBetweenAttributes", "<E><F a='1'b='2'/></E>", ScanOutcome::kRefused},
        Road{"AttributeWithoutValue", "<E><F a b='2'/></E>", ScanOutcome::kRefused},
        Road{"UnquotedValue", "<E><F a=1/></E>", ScanOutcome::kRefused},
        Road{"ManyAttributes",
             "<E><F a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' b1='' b2='' b3='' b4='' b5='' b6='' b7='' "
             "b8='' b9=''/><G a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' b1='' b2='' b3='' b4='' b5='' "
             "b6='' b7='' b8='' a1=''/></E>",
             ScanOutcome::kRefused},
        Road{"LongNamesAndValues",
             "<E><Averyveryverylongelementname attributenamelongerthansixteen='a value longer than sixteen bytes'>"
             "text longer than sixteen bytes</Averyveryverylongelementname></E>",
             ScanOutcome::kWellFormed},
        Road{"CommentAndInstruction", "<E><!-- c --><?p d?><!-- a -- b --></E>", ScanOutcome::kRefused},
        Road{"UnclosedAfterPlainContent", "<E><F a='1'/>\n\t<G>", ScanOutcome::kRefused},
        Road{"TextAtTheDepthLimit", Nested(kMaxElementDepth, "x"), ScanOutcome::kRefused},
        Road{"CDataAtTheDepthLimit", Nested(kMaxElementDepth, "<![CDATA[x]]>"), ScanOutcome::kRefused},
        Road{"ElementAtTheDepthLimit", Nested(kMaxElementDepth, "<X/>"), ScanOutcome::kRefused},
        Road{"EmptyAtTheDepthLimit", Nested(kMaxElementDepth, ""), ScanOutcome::kWellFormed}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// Follows a fault from the scan out to the session: the HRESULT, the log line and the state left
// behind. The file exists and can be read, yet the code is STG_E_FILENOTFOUND, so a caller learns
// that the content was at fault from the log and not from the result.
TEST(SetQELFileName, ReportsTheFaultWithItsPosition) {
  CQELCompilerBase session;
  const std::string path = qeltest::WriteTempFile("wellformed/undefined.qel", "<Editor audit=\"1\">\n\t&undefined;\n</Editor>");
  EXPECT_EQ(session.SetQELFileName(path), STG_E_FILENOTFOUND);
  // The log is compared whole, with its prefix and closing CR LF. The reference is on the second
  // line behind one tab, and a tab counts as one character, hence column 2.
  EXPECT_EQ(session.LogText(),
            "**ERROR:  QELCompiler.SetQELFileName:  XML parse error.  Reference to undefined entity 'undefined' "
            "(line 2, column 2)\r\n");
  // After a refused file the session must hold no document.
  EXPECT_FALSE(session.m_Doc);
}

}  // namespace

// Every allocation a load makes through the XML library's allocator may fail: the
// load then fails (false, or std::bad_alloc for the host boundary to report) and
// leaves nothing behind (ASan's leak check in the sanitizer build); it never gives a
// partial document as a success.
namespace {

// Counts the calls to FailingAllocate since LoadWithFailure last reset it. It is deliberately left
// standing after a run, because the test reads it to learn how many allocations a complete load
// makes.
std::size_t g_allocations = 0;
std::size_t g_failAt = 0;  // 0: none fails

// The count is raised before it is compared, so the first call is number 1 and a g_failAt of 0
// matches no call. Exactly one request fails and those after it succeed again, which tests whether
// the loader notices a single failure in the middle of its work. Returning null is how the XML
// library's allocation functions report failure; they do not throw.
void* FailingAllocate(std::size_t size) {
  if (++g_allocations == g_failAt) return nullptr;
  return std::malloc(size);
}

// The partner of FailingAllocate, which takes its memory from malloc. The two must be installed
// together.
void Deallocate(void* p) { std::free(p); }

// Tells three endings apart: loaded, refused with a reason, and ended by std::bad_alloc. With both
// flags false, text holds the loader's reason.
struct Outcome {
  bool loaded = false, threw = false;
  std::string text;  // the saved document, or the reason
};

// Runs one load in which the allocation numbered failAt fails, or none if it is 0. Both counters
// are set before the document exists, so the numbering is the same from run to run and allocation
// n of one run corresponds to allocation n of the next.
Outcome LoadWithFailure(const std::string& xml, std::size_t failAt) {
  g_allocations = 0;
  g_failAt = failAt;
  Outcome o;
  try {
    // Declared inside the try block so that it is destroyed before the function returns, whether
    // the load succeeds, fails or throws. Its memory then goes back through Deallocate while that
    // function is still installed, and whatever remains allocated is a real leak.
    ProgramDocument loaded;
    o.loaded = loaded.LoadBuffer(xml.data(), xml.size(), o.text);
    EXPECT_EQ(o.loaded, loaded.Get() != nullptr);
    if (o.loaded) o.text = SerializeDocument(*loaded, pugi::encoding_utf8, false);
  } catch (const std::bad_alloc&) {
    // Only std::bad_alloc is accepted as a way out. Another exception type would leave this
    // function and fail the test.
    o.threw = true;
  }
  // Turns the failure off so that later calls through the installed allocator succeed. The count
  // is not reset, because the caller still needs it.
  g_failAt = 0;
  return o;
}

}  // namespace

// Takes the same parameter type as the loading tests; here the expected text is what the
// undisturbed load has to give.
class AllocationFailure : public ::testing::TestWithParam<Loading> {};

TEST_P(AllocationFailure, AtEveryAllocationOfALoad) {
  // The memory functions are global to the library, so the current pair is remembered and put back
  // at the end. Otherwise the tests that follow in this process would keep running on the counting
  // allocator.
  const pugi::allocation_function allocate = pugi::get_memory_allocation_function();
  const pugi::deallocation_function deallocate = pugi::get_memory_deallocation_function();
  pugi::set_memory_management_functions(&FailingAllocate, &Deallocate);
  // A first run without a failure gives both the text to compare with and the number of
  // allocations to go through. The count has to be read straight after it, because the next run
  // starts again from 0.
  const Outcome reference = LoadWithFailure(GetParam().xml, 0);
  const std::size_t total = g_allocations;
  // EXPECT and not ASSERT in this test: an ASSERT that failed would return at once and skip the
  // last line, leaving the test allocator installed.
  EXPECT_TRUE(reference.loaded) << reference.text;
  EXPECT_EQ(reference.text, GetParam().expected);
  // Makes sure that the hook is really in use. If the load took its memory elsewhere, total would
  // be 0, the loop would not run and the test would pass without testing anything.
  EXPECT_GT(total, 1u);
  // Repeats the whole load once per allocation: with a total of 5 there are five loads, the first
  // failing at its first request and the last at its fifth.
  for (std::size_t n = 1; n <= total; ++n) {
    const Outcome o = LoadWithFailure(GetParam().xml, n);
    // Success despite a failed request is allowed, provided the document is complete. Comparing
    // the saved text catches a node or value that was dropped without being reported.
    if (o.loaded) {
      EXPECT_EQ(o.text, reference.text) << "allocation " << n << " failed";
    } else if (!o.threw) {
      // A load that returns false has to blame memory. A message about malformed XML would mean
      // that the failure was mistaken for a fault in a document that is well-formed. A run that
      // threw needs no further check of its text.
      EXPECT_NE(o.text.find("Could not allocate memory"), std::string::npos) << n << ": " << o.text;
    }
  }
  // Safe to switch back at this point because every document made in the loop was destroyed inside
  // LoadWithFailure; memory obtained from one pair must not be released by the other.
  pugi::set_memory_management_functions(allocate, deallocate);
}

// One case for each way through loading, since each makes allocations of its own: plain UTF-8,
// Latin-1 and UTF-16 that have to be converted, and a document type declaration with an entity
// used in a value and in text. The Latin-1 case is saved as UTF-8, so its E9 byte is expected as
// C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Roads, AllocationFailure,
    ::testing::Values(
        Loading{"Utf8", "<E a='1'><F>text</F><![CDATA[c]]><!--m--></E>", "<E a=\"1\"><F>text</F><![CDATA[c]]><!--m--></E>\n"},
        Loading{"Latin1", "<?xml version='1.0' encoding='ISO-8859-1'?><E>\xE9</E>",
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<E>\xC3\xA9</E>\n"},
        Loading{"Utf16", Utf16Le(u"<E a='\u4E2D'/>", true), "<E a=\"\xE4\xB8\xAD\"/>\n"},
        Loading{"DocumentType", "<!DOCTYPE E [<!ENTITY w 'wire'>]><E a='&w;'><!--c-->&w;<?p d?><![CDATA[x]]></E>",
                "<!DOCTYPE E [<!ENTITY w 'wire'>]>\n<E a=\"wire\"><!--c-->wire<?p d?><![CDATA[x]]></E>\n"}),
    LoadingName);

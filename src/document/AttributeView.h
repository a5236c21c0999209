// A view of an attribute's value where the document keeps it, for records that read
// an attribute once and are asked for it many times without copying what the
// document already holds.
//
// The document owns the text, and rewriting the attribute does not tell the view. The
// XML library writes a value that is no longer than the old one over it in place, so
// the view, still of the old length, then shows the new text, its terminating zero and
// the rest of the old; a longer value goes elsewhere, and the view keeps the old text
// (or, once that storage is given back, whatever comes to lie there). Either way a
// record would hand on wrong text without a sign.
//
// So in checked builds (QEL_CHECKED_VIEWS: set by the build option of that name, and on
// wherever NDEBUG is off) a view also keeps its element, the attribute's name and a
// copy of the text it saw, and every read holds them against the attribute as it
// stands: a view read after its attribute changed throws CDomError(E_FAIL), which ends
// the operation with an internal error instead of a wrong output. A change by any
// route counts (the write helpers, the library called directly, an attribute added
// where none was); writing the same text over itself does not, as the view reads true.
// Release builds keep the bare view: the same size and code as a std::string_view.
//
// The element must live as long as the view (a detached element does).
#pragma once

#include <string_view>

#include <pugixml.hpp>

#if !defined(QEL_CHECKED_VIEWS) && !defined(NDEBUG)
#define QEL_CHECKED_VIEWS 1
#endif

#ifdef QEL_CHECKED_VIEWS
#include <string>
#endif

namespace qel::xml {

class AttributeView {
 public:
  // Whether this build checks its views; lets a test of the check skip where there is
  // none.
#ifdef QEL_CHECKED_VIEWS
  static constexpr bool kChecked = true;
#else
  static constexpr bool kChecked = false;
#endif

  // Views nothing and reads as empty; never stale.
  AttributeView() = default;
  // The value of `attribute`, which is the first attribute named `name` of `element`,
  // or an empty handle when it has none (the view then reads as empty). `name` must
  // outlive the view: a string literal, as a rule.
  AttributeView(const pugi::xml_node& element, const char* name, const pugi::xml_attribute& attribute)
      : m_Value(attribute.value())
#ifdef QEL_CHECKED_VIEWS
        ,
        m_Element(element),
        m_Name(name),
        m_Seen(m_Value)
#endif
  {
    static_cast<void>(element);
    static_cast<void>(name);
  }
  // The same, finding the attribute by its name.
  static AttributeView Of(const pugi::xml_node& element, const char* name) {
    return AttributeView(element, name, element.attribute(name));
  }

  std::string_view Value() const {
#ifdef QEL_CHECKED_VIEWS
    Check();
#endif
    return m_Value;
  }

 private:
#ifdef QEL_CHECKED_VIEWS
  // Throws when the attribute no longer holds the text the view shows.
  void Check() const;
#endif

  std::string_view m_Value;
#ifdef QEL_CHECKED_VIEWS
  pugi::xml_node m_Element;
  const char* m_Name = nullptr;
  std::string m_Seen;
#endif
};

static_assert(AttributeView::kChecked || sizeof(AttributeView) == sizeof(std::string_view),
              "an unchecked view is a bare string_view");

}  // namespace qel::xml

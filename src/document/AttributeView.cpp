// The check of a view against its attribute, in checked builds only.
#include "document/AttributeView.h"

#ifdef QEL_CHECKED_VIEWS

#include "document/DomError.h"

namespace qel::xml {

void AttributeView::Check() const {
  if (!m_Element) return;  // views nothing
  const pugi::xml_attribute attribute = m_Element.attribute(m_Name);
  const std::string_view now = attribute.value();
  // True while the attribute holds the text the view saw, where the view saw it; an
  // empty text has no place to compare.
  if (now == m_Seen && (m_Seen.empty() || now.data() == m_Value.data())) return;

  std::string what = std::string("internal error: attribute '") + m_Name + "' of " + m_Element.name();
  const char* elementName = m_Element.attribute("name").value();
  if (*elementName) what += std::string(" '") + elementName + "'";
  what += " changed after the compile had read it as '" + m_Seen + "' ";
  if (!attribute)
    what += "(it is now absent)";
  else if (now == m_Seen)
    what += "(it holds that text again, but in new storage)";
  else
    what += "(it now holds '" + std::string(now) + "')";
  ThrowDomError(E_FAIL, what);
}

}  // namespace qel::xml

#endif

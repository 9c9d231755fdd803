/*
 * Answers a new FLTK-backed GUIEngine; this definition never returns null.
 */
#include "GuiEngineFactory.h"

#include "KSGuiFLTK.h"

namespace tarvo {
namespace kestrin {

std::shared_ptr<AppUIEngine> makeGuiEngine()
{
    return std::make_shared<GUIEngine>();
}

} // namespace kestrin
} // namespace tarvo

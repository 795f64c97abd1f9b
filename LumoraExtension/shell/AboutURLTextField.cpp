#include "LumoraExtension/shell/AboutURLTextField.h"

void AboutURLTextField::mouseDown(NSEvent*)
{
    if (m_open)
        m_open();
}

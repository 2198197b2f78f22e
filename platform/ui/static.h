/*
 * Gives static controls a class that adds nothing to CWnd.
 */
#pragma once

#include "platform/ui/wnd.h"

class CStatic : public CWnd {};

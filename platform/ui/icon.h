// Icons from the program's resources.
#pragma once

#include "platform/ui/ui_types.h"

// Supplied by the program's resources: the image files of icon `id` (paths the layer can
// open, one per size), ended by a null entry; null when there is no such icon.
const char* const* AfxFindIconImages(UINT id);

// The icon `id`, shared and never destroyed; null when there is no such icon.
HICON AfxLoadIcon(UINT id);

/* Resource ids shared by the resource script and the C++ sources. */
#pragma once

#define IDI_APP_ICON 101

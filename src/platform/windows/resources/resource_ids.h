#pragma once
// Resource ids shared by the resource script and the code that loads them
// (the tray and the windows load the program's icon by this id).
#define TIDEMARK_ICON_ID 1

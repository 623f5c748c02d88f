#pragma once

#include <QIcon>

// The program's own icon (window and tray), each size decoded when first asked for.
QIcon ProgramIcon();
// Gives the application the program's icon, once: every window and box without one of its own
// shows it. The main window sets it once its first frame is out (on X the window manager is handed
// every size of it, which would hold up the frame); a box shown before sets it itself.
void SetProgramIcon();

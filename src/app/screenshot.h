#pragma once

class TfMain;

// Pictures of the main window for the documentation (scripts/screenshot.sh). With
// TIVRA_SCREENSHOT=<png> set, the window is pictured once its deferred start-up has run and has
// settled, and the program then ends; without it nothing happens.
//   TIVRA_SCREENSHOT_TAB     the view in front: a tab or list ("eTransport", "Corectii", "Stergeri",
//                            "ModVehicul", "Configurari", "primite"; else the sent list), the
//                            confirmation panel ("confirmare"), the error journal ("jurnal"), the
//                            alert of one scan's errors ("alerta", "alerta-noi" with news of
//                            received invoices after them) or the login window ("login")
//   TIVRA_SCREENSHOT_LIST    "transmise" or "primite": that list's print preview instead
//   TIVRA_SCREENSHOT_SCREEN  "1": the whole screen, to show where the window lies
void ArrangeScreenshot(TfMain& window);

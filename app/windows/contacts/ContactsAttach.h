// The contacts in the main window (the window factory's mainContacts): in
// web mode a third left-list entry "Contacts" whose outline the middle
// column shows (list style 2), the detail pane in the right column, the
// filler entries of a company tree, and a company tree rebuilt from each
// refresh's organisation answer.
//
// GUI thread only; called by the main window while it sets itself up.
#pragma once

class MainViewController;

void attachContacts(MainViewController& main);

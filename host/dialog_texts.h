// Script runs: what a toolkit window says when it comes up, in the event log.
#ifndef KIVHOST_DIALOG_TEXTS_H
#define KIVHOST_DIALOG_TEXTS_H

namespace kivhost
{

// From now on, each top-level window that is shown logs one line: "window-texts", its title and
// every text shown in it (labels, in the toolkit's order), so that a script's log says what a
// user reads there (an about box's versions, a dialog's labels). Entry fields are not texts:
// a typed password never reaches the log.
void LogWindowTexts();

} // namespace kivhost

#endif

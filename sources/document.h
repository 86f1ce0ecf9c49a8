// The document model: CKIVDocument with its password state (CKivPasswordMode) and the session
// that holds the documents, with the storages, words, images and find they use. One header for
// the dialogs and commands that need them.
#ifndef KIVPLUGIN_DOCUMENT_H
#define KIVPLUGIN_DOCUMENT_H

#include "find.h"
#include "pageimages.h"
#include "session.h"
#include "storage.h"
#include "words.h"

#endif

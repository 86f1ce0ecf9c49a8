// The life of documents and engine objects with their KIVML writers.
#include "kiv_lifecycle.h"

#include "pc_optparse.h"

#include <vector>

KIV *kiv_lifecycle_new(pdc_error_fp errorhandler, void *opaque)
{
    KIV *kiv = kiv__new(errorhandler, opaque);
    if (kiv != nullptr)
        kiv_pdc_set_secret_options(kiv->core, kiv_document_options);
    return kiv;
}

int kiv_lifecycle_opened(KIV *kiv, int doc, const kiv_document_extras &extras, const char *optlist,
                         const pdc_option_def *defs)
{
    if (doc < 0)
        return doc;
    if (extras.kivml_given && kiv_xml_start(kiv, doc, optlist, extras.kivml.c_str(), defs) < 0) {
        // the writer's error stays the open's answer
        kiv_pdc_try(kiv->core, [&] { kiv__close_document(kiv, doc); });
        return -1;
    }
    kiv_logg_document_fonts(kiv, doc);
    return doc;
}

void kiv_lifecycle_close(KIV *kiv, int doc)
{
    if (kiv_check_document(kiv, doc) == nullptr)
        return;
    // every page of the document goes first, whatever state it is in
    kiv_close_document_pages(kiv, doc);
    // the KIVML output is finished while the document can still be read, and the writer goes
    // with the document, in whatever state it was left
    const bool failed = kiv_xml_finish(kiv, doc);
    kiv_xml_free(kiv, doc);
    kiv__close_document(kiv, doc);
    if (failed)
        kiv_pdc_rethrow(kiv->core);
}

void kiv_lifecycle_delete(KIV *kiv)
{
    kiv->deleting = 1;
    // nothing may leave the deletion: a failure while closing is dropped
    kiv_pdc_try(kiv->core, [&] {
        for (int i = 0; kiv->documents != nullptr && i < kiv->doc_capacity; ++i) {
            if (kiv->documents[i].reader != nullptr)
                kiv_lifecycle_close(kiv, i);
        }
    });
    kiv_xml_free_all(kiv);
    // a child object is as deep as the attachment limit allows
    if (kiv->child != nullptr)
        kiv_lifecycle_delete(kiv->child);
    kiv->child = nullptr;
    kiv_free_page_stores(kiv);
    kiv__delete(kiv);
}

void kiv_lifecycle_delete_chain(KIV *kiv)
{
    // deepest first; the chain is as deep as the attachment limit allows
    std::vector<KIV *> chain;
    for (KIV *k = kiv; k != nullptr; k = k->child)
        chain.push_back(k);
    for (size_t i = chain.size(); i-- > 0;) {
        if (i > 0)
            chain[i - 1]->child = nullptr;
        kiv_lifecycle_delete(chain[i]);
    }
}

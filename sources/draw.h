// The page-view drawing registration. The plug-in has one, whose client data is one document; a
// document that goes away hands it on to another document that still wants drawing.
#ifndef KIVPLUGIN_DRAW_H
#define KIVPLUGIN_DRAW_H

namespace kivplugin
{

class CKIVDocument;

class CDrawRegistration
{
  public:
    explicit CDrawRegistration(CKIVDocument *document) : document_(document) {}
    CDrawRegistration(const CDrawRegistration &) = delete;
    CDrawRegistration &operator=(const CDrawRegistration &) = delete;

    // Takes the registration for the document, from the document that held it.
    void Register();
    // Gives the document's registration up and hands it to another document of the session.
    void Unregister();
    bool Registered() const { return registered_; }

  private:
    CKIVDocument *document_;
    bool registered_ = false;
};

} // namespace kivplugin

#endif

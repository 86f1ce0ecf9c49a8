// A small plug-in for testing kivhost's window: it uses the host operations a real plug-in
// uses, each from one menu item of its own "Probe" menu or from its tool, so a test can drive
// them with the pointer: a drag rectangle that becomes a selection drawn inverted and outlined,
// a UTF-16 clipboard text (and a long one), a progress run that stops on Cancel, a two-button
// alert, a file dialog, scrolling to a rectangle.
#include "kivhost_api.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{

const kh::CoreTable *core;
const kh::AcroViewTable *av;
const kh::ASExtraTable *asx;
const kh::MacintoshTable *mac;
kh::ExtensionID self;
kh::Atom toolType;
kh::DevRect selection{};
bool hasSelection = false;
kh::ToolButton button;

void draw(kh::PageView view, const kh::DevRect &, void *)
{
    if (!hasSelection || av->app_active_tool() == nullptr)
        return;
    const kh::DevRect &r = selection;
    double quad[8] = {double(r.left),  double(r.top),    double(r.right), double(r.top),
                      double(r.right), double(r.bottom), double(r.left),  double(r.bottom)};
    av->view_invert_polygon(view, quad, 4);
    kh::Color green{1, {0, 0.6, 0, 0}};
    av->view_draw_polygon(view, quad, 4, &green);
}

kh::Atom tool_type(kh::Tool *) { return toolType; }
bool tool_cursor(kh::Tool *, kh::PageView, int, int)
{
    av->set_cursor(kh::kCursorCross);
    return true;
}
bool tool_click(kh::Tool *, kh::PageView view, int x, int y, int, int)
{
    kh::DevRect r{};
    av->view_drag_rect(view, x, y, 3, &r);
    selection = r;
    hasSelection = r.right - r.left > 2 || r.bottom - r.top > 2;
    av->view_invalidate(view, nullptr);
    return true;
}
kh::Tool tool{sizeof(kh::Tool), tool_type, nullptr, nullptr, tool_cursor,
              tool_click,       nullptr,   nullptr, nullptr};

kh::Text text(const char *s) { return asx->text_from_utf8(s); }

void copy(void *)
{
    // "Grüße, 世界" as UTF-16 in host order with one zero unit, as the viewer's scrap holds it
    const char16_t units[] = u"Gr\u00fc\u00dfe, \u4e16\u754c";
    mac->clear_scrap();
    mac->put_scrap_flavour("utxt", units, sizeof units);
}

// A copy longer than kivhost prints at a time: 20,000 pieces of seven UTF-16 units, with
// U+1F600 as a surrogate pair at units 2 and 3 of each piece, so that one pair straddles the end
// of a 32,768-unit slice (the fourth); then a lone high surrogate, "x" and two zero units.
void long_copy(void *)
{
    std::u16string units;
    for (int k = 0; k < 20000; ++k)
        units += u"ab\U0001F600\u00e9\u4e16\n";
    units += u'\xD800';
    units += u'x';
    units.append(2, u'\0');
    mac->clear_scrap();
    mac->put_scrap_flavour("utxt", units.data(), units.size() * sizeof(char16_t));
}

void progress(void *)
{
    void *cd = nullptr;
    const kh::ProgressMonitor *m = av->app_progress_monitor(&cd);
    m->begin(cd);
    m->set_duration(100, cd);
    m->set_text(text("Probing"), cd);
    for (int k = 1; k <= 100; ++k) {
        m->set_value(k, cd);
        if (av->app_cancel_requested())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m->end(cd);
}

void alert(void *)
{
    av->alert(av->app_front_doc(), 2, text("Probe alert: continue?"), text("OK"), text("Cancel"),
              nullptr, false);
}

void file(void *)
{
    kh::Path p = av->file_dialog(1, text("Probe save"), "probe.txt", "*.txt");
    if (p != nullptr)
        asx->path_release(asx->default_file_sys(), p);
}

void scroll(void *)
{
    kh::AVDoc d = av->app_front_doc();
    if (d == nullptr)
        return;
    // the bottom of a letter-size page at the view's zoom
    kh::PageView v = av->doc_page_view(d);
    kh::Matrix m{};
    av->view_page_to_device(v, &m);
    kh::FixedRect bottom{72, 40, 300, 20};
    kh::DevRect r{};
    av->view_page_to_device_rect(v, &bottom, &r);
    av->view_scroll_to_rect(v, &r, true, true, 10);
}

void use_tool(void *) { av->app_set_active_tool(&tool, true); }

void add_item(kh::Menu menu, const char *title, const char *name, kh::ExecuteProc proc)
{
    kh::MenuItem i = av->item_new(text(title), name, nullptr, true, 0, 0, nullptr, self);
    av->item_set_execute(i, proc, nullptr);
    av->menu_add_item(menu, i, 9999);
}

bool init()
{
    toolType = core->atom_from_string("Probe");
    kh::Menubar bar = av->app_menubar();
    kh::Menu menu = av->menu_new(text("Probe"), "Probe", self);
    add_item(menu, "Probe Copy", "Probe:Copy", copy);
    add_item(menu, "Probe Long Copy", "Probe:LongCopy", long_copy);
    add_item(menu, "Probe Progress", "Probe:Progress", progress);
    add_item(menu, "Probe Alert", "Probe:Alert", alert);
    add_item(menu, "Probe Save", "Probe:Save", file);
    add_item(menu, "Probe Scroll", "Probe:Scroll", scroll);
    av->menubar_add_menu(bar, menu, 9999);
    av->app_register_tool(&tool);
    av->app_register_draw(draw, nullptr);
    button = av->button_new(core->atom_from_string("Probe:Tool"), nullptr, false, false);
    av->button_set_execute(button, use_tool, nullptr);
    av->button_set_help(button, "Probe tool");
    kh::Toolbar tb = av->app_toolbar();
    av->toolbar_add_button(tb, button, false,
                           av->toolbar_button_by_name(tb, core->atom_from_string("endToolsGroup")));
    return true;
}

bool unload()
{
    av->app_unregister_draw(draw, nullptr);
    av->button_destroy(button);
    return true;
}
bool yes() { return true; }
bool import()
{
    av = static_cast<const kh::AcroViewTable *>(core->get_table("AcroView", 0));
    asx = static_cast<const kh::ASExtraTable *>(core->get_table("ASExtra", 0));
    mac = static_cast<const kh::MacintoshTable *>(core->get_table("Macintosh", 0));
    return av != nullptr && asx != nullptr && mac != nullptr;
}

bool handshake(std::uint32_t, kh::HandshakeData *d)
{
    d->extensionName = core->atom_from_string("Probe");
    d->exportTables = kh::to_proc(yes);
    d->importReplaceAndRegister = kh::to_proc(import);
    d->init = kh::to_proc(init);
    d->unload = kh::to_proc(unload);
    return true;
}

bool setup(std::uint32_t, kh::SetupData *data, kh::SetupAnswer *answer)
{
    core = data->core;
    self = data->extension;
    answer->handshake = handshake;
    return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) bool AcroPluginMain(std::uint32_t hostHandshake,
                                                                      std::uint32_t *answerVersion,
                                                                      kh::SetupProc *setupOut,
                                                                      const kh::Bundles *)
{
    *answerVersion = hostHandshake;
    *setupOut = setup;
    return true;
}

#pragma once
// What the form's logic asks of its controls, whatever toolkit builds them. A control set builds
// every control of FormDesign() at its place with its design text, the menu and the two running
// timers, and reports what the user and the timers do through TFormEvents.
#include <cstdint>
#include <functional>
#include <string>

#include "app/FormDesign.h"

// The form's side: one event per component (a click, a choice in the list, the menu item, a
// timer's tick), on the GUI thread.
class TFormEvents {
  public:
    virtual void ControlEvent(TCtl sender) = 0;

  protected:
    ~TFormEvents() = default;
};

// How the caption is made from the executable's file name (MainCaption, LiteralMainCaption).
enum class TCaptionRule { DropExtension, DropLastFour };

class TFormControls {
  public:
    virtual ~TFormControls() = default;

    virtual TCaptionRule CaptionRule() const = 0;

    // Where the events go; nullptr drops them. Set before FormCreate, cleared after FormDestroy.
    virtual void SetEvents(TFormEvents* events) = 0;

    virtual void SetCaption(const std::string& text) = 0;
    // The client area's width; its height stays as designed.
    virtual void SetClientWidth(int width) = 0;
    // A label (resized to its text), a button, an edit box or a group's caption.
    virtual void SetText(TCtl id, const std::string& text) = 0;
    virtual void SetVisible(TCtl id, bool visible) = 0;
    virtual void SetEnabled(TCtl id, bool enabled) = 0;
    // The text colour of a control, 0xRRGGBB.
    virtual void SetTextColour(TCtl id, uint32_t rgb) = 0;
    // Selects an item of the drop-down list.
    virtual void SelectItem(TCtl id, int index) = 0;

    // The memo: a new last line; the last line extended (on an empty memo the text becomes its
    // only line). Texts are bytes in the Central European code page.
    virtual void AddMemoLine(TCtl id, const std::string& text) = 0;
    virtual void ExtendMemoLine(TCtl id, const std::string& text) = 0;

    // Starts a timer, or restarts it with a new interval; stops it.
    virtual void StartTimer(TCtl id, unsigned intervalMs) = 0;
    virtual void StopTimer(TCtl id) = 0;

    // Runs fn later on the GUI thread; any thread may call it, it never blocks.
    virtual void PostToGui(std::function<void()> fn) = 0;
    // Keeps the window alive until done() holds, as a modal wait does: paint, timers, the
    // system's check for a hung window and the calls of PostToGui are served; user input is not
    // acted on, and the window does not close meanwhile. On the GUI thread.
    virtual void ServeUntil(const std::function<bool()>& done) = 0;
    // Closes the window: the message loop ends and the form is destroyed.
    virtual void Close() = 0;
};

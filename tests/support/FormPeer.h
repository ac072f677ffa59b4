/*
 * Static forwarders that keep no state: each takes the form by reference and hands the call, or
 * the read of one member, straight to it.
 */
#pragma once
// Reaches the private parts of the form (TMainFrm), whichever control set it runs on.
#include <cstdint>

#include "app/PiraxMain.h"

struct TMainFrmTestPeer {
    static void ShowStatus(TMainFrm& f, const TRegImage& image) { f.ShowStatus(image); }
    static void ShowData(TMainFrm& f, uint32_t c0, uint32_t c1, double v0, double v1) {
        f.ShowData(c0, c1, v0, v1);
    }
    static void ShowInputs(TMainFrm& f, int32_t inputs) { f.ShowInputs(inputs); }
    // Borrowed from the form's smart pointer: null while that is empty, and not to be deleted by
    // the caller.
    static TPiraxTh* Thread(TMainFrm& f) { return f.AcqThread.get(); }
    static uint8_t CtrlMode(TMainFrm& f) { return f.CtrlMode; }
    static uint8_t CtrlGain(TMainFrm& f) { return f.CtrlGain; }
    static uint8_t CtrlVRef(TMainFrm& f) { return f.CtrlVRef; }
    static uint8_t CtrlUnipolar(TMainFrm& f) { return f.CtrlUnipolar; }
    // The form works on this copy of the settings, not the caller's object; st is passed by
    // reference.
    static void SettingsToInitState(TMainFrm& f, TIniSettings s, TInitState& st) {
        f.SettingsToInitState(s, st);
    }
};

// The window as the tests drive it: it answers its own questions as a test says (the file dialog
// from a list of names, message boxes written down, no memory when told), with a few readings of
// its controls. One double for the window's tests and the recorded playbacks alike.
#pragma once

#include "app/kelvatonDlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSlider>

class TestWindow : public KelvatonDlg {
  public:
    QStringList answers; // names the file-open dialog returns; an empty one cancels
    QStringList messages, captions;
    QStringList boxes;          // each message box as "caption: text"
    QStringList details;        // the reason beside each message that gave one
    QStringList actions;        // the button of action each such message offered
    bool act = false;           // press that button
    QString title, dir, filter; // what the file dialog was last asked with
    int asked = 0;
    bool nomemory = false;

    // Runs the start-up as the dialog's own loop would, up to the start-up Open (of name, when
    // one is given, as the command line gives it).
    void start(const QString& name = {}) {
        if (!name.isEmpty()) cmdline = name;
        OnInitDialog();
        QCoreApplication::sendPostedEvents(this);
    }
    void open(const QString& name) {
        answers << name;
        OnOpen();
    }
    QString text(int id) const { return static_cast<QLabel*>(control(id))->text(); }
    QCheckBox* decode() const { return static_cast<QCheckBox*>(control(iddecode)); }
    bool enabled(int id) const { return control(id)->isEnabled(); }
    bool playing() const { return playback().playing(); }
    int slider() const { return static_cast<QSlider*>(control(idslider))->value(); }

  protected:
    void MessageBox(const QString& t, const QString& c) override {
        messages << t;
        captions << c;
        boxes << c + ": " + t;
    }
    bool MessageBoxWhy(const QString& t, const QString& c, const QString& why,
                       const QString& action) override {
        MessageBox(t, c);
        details << why;
        actions << action;
        return act && !action.isEmpty();
    }
    QString GetOpenFileName(const QString& t, const QString& d, const QString& f) override {
        ++asked;
        title = t;
        dir = d;
        filter = f;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QString GetSaveFileName(const QString& t, const QString& d, const QString& f) override {
        ++asked;
        title = t;
        dir = d;
        filter = f;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    float* AllocSamples(std::size_t n) override {
        return nomemory ? nullptr : KelvatonDlg::AllocSamples(n);
    }
};

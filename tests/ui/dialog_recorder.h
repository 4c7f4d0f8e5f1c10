// DialogRecorder: the dialogs seam as the tests see it. Every call is noted (kind, title, text)
// and Confirm is answered from a queue the test fills (OK when the queue is empty). A fixture
// installs it with ui::setDialogs and puts the previous dialogs back when it is done.
#pragma once

#include <QApplication>
#include <QString>

#include <deque>
#include <string>
#include <vector>

#include "dialogs.h"

class DialogRecorder : public ui::TDialogs {
public:
    enum class Kind { Message, Error, Confirm, ApplicationError };
    struct Call {
        Kind kind;
        QString title;
        QString text;
        // The SQL-wait cursor was up while the box was open.
        bool waitPointer = false;
    };

    void Message(const QString& title, const QString& text) override { note(Kind::Message, title, text); }
    void Error(const QString& title, const QString& text) override { note(Kind::Error, title, text); }
    bool Confirm(const QString& title, const QString& text) override {
        note(Kind::Confirm, title, text);
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ApplicationError(const QString& text) override { note(Kind::ApplicationError, QString(), text); }

    std::vector<Call> of(Kind kind) const {
        std::vector<Call> found;
        for (const Call& c : calls)
            if (c.kind == kind) found.push_back(c);
        return found;
    }

    // "Message: text" / "Error: text" ..., in order, for comparing whole sequences.
    std::vector<std::string> texts() const {
        static const char* names[] = {"Message", "Error", "Confirm", "ApplicationError"};
        std::vector<std::string> out;
        for (const Call& c : calls) out.push_back(std::string(names[int(c.kind)]) + ": " + c.text.toStdString());
        return out;
    }

    std::vector<Call> calls;
    // Answers for the next Confirm calls: true is "OK", false is "Cancel".
    std::deque<bool> answers;

private:
    void note(Kind kind, const QString& title, const QString& text) {
        calls.push_back({kind, title, text, QApplication::overrideCursor() != nullptr});
    }
};

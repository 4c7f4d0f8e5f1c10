// DialogRecorder: the dialogs seam as the tests see it. Every call is noted (kind, title, text)
// and Confirm is answered from a queue the test fills (OK when the queue is empty). A fixture
// installs it with ui::setDialogs and puts the previous dialogs back when it is done.
#pragma once

#include <QString>

#include <deque>
#include <vector>

#include "dialogs.h"

class DialogRecorder : public ui::TDialogs {
public:
    enum class Kind { Message, Error, Confirm, ApplicationError };
    struct Call {
        Kind kind;
        QString title;
        QString text;
    };

    void Message(const QString& title, const QString& text) override { calls.push_back({Kind::Message, title, text}); }
    void Error(const QString& title, const QString& text) override { calls.push_back({Kind::Error, title, text}); }
    bool Confirm(const QString& title, const QString& text) override {
        calls.push_back({Kind::Confirm, title, text});
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ApplicationError(const QString& text) override { calls.push_back({Kind::ApplicationError, QString(), text}); }

    std::vector<Call> of(Kind kind) const {
        std::vector<Call> found;
        for (const Call& c : calls)
            if (c.kind == kind) found.push_back(c);
        return found;
    }

    std::vector<Call> calls;
    // Answers for the next Confirm calls: true is "OK", false is "Cancel".
    std::deque<bool> answers;
};

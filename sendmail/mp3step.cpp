/*
 * Runs the MP3 window modally for one wave file and turns its end state into an outcome.
 */
#include "sendmail/mp3step.h"

#include "foundation/gui/makemp3form.h"
#include "foundation/gui/modal.h"

#include <QFileInfo>
#include <QPointer>

Mp3Outcome MakeMp3WithForm(const std::string& wave, const std::string& mp3, int bitRate) {
    Mp3Outcome outcome;
    // QPointer turns null when the window is deleted, which the check after the wait relies on.
    QPointer<TMakeMP3Form> form = NewMakeMP3Form();
    if (!form) {
        outcome.reason = "the MP3 window cannot be made";
        return outcome;
    }
    form->WaveFile = wave;
    form->Mp3File = mp3;
    // 0 or a negative rate becomes 48; 128 stays 128.
    form->Bitrate = bitRate > 0 ? bitRate : 48;
    form->AutoMode = true;
    // The window frees itself after the wait; its results are read right after it.
    ExecModal(form);
    if (!form) {
        outcome.reason = "the MP3 window went away";
        return outcome;
    }
    outcome.aborted = form->UserAborted;
    // The window's word is not enough: the file must exist too.
    outcome.made = form->Succeeded && QFileInfo::exists(QString::fromStdString(mp3));
    outcome.reason =
        form->ResultText.empty() ? std::string("the MP3 file was not made") : form->ResultText;
    return outcome;
}

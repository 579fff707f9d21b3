/*
 * Lets the user choose, create, edit and preview a greeting: a wave file, a text file to be
 * spoken, or words typed directly. The edit field holds the display form of the text, while Preset
 * and the file operations get the full form from GetGreetingFile. Buttons lead to modal dialogs
 * run through runModal, and results come back through SetGreetingFile. Previews go through a
 * player made at the first Listen and kept until the frame is destroyed; its end is reported back
 * to the UI thread to reset the caption.
 */
#include "widgets/greetingframe.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "platform/paths.h"
#include "telephony/edittags.h"
#include "telephony/edittextform.h"
#include "telephony/playaudio.h"
#include "telephony/recordwaveform.h"
#include "widgets/volumeframe.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QSlider>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

QString toQ(const std::string& text) {
    return QString::fromStdString(text);
}

// Label and pattern alternate between bars, with semicolons between patterns; QtFileFilter
// converts this before it reaches a Qt dialog.
const char* const kAllFilter =
    "All wave and speech files|*.wav;*.txt|Wave Files|*.wav|Speech files|*.txt";

// Reads the whole file; false (with the reason in the file object) when it cannot be read.
bool readWholeFile(const std::string& file, std::string& text, CTFile& errors) {
    std::ifstream in(platform::diskPath(file), std::ios::binary);
    if (!in) {
        errors.ReportSystemError("Open", errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    // The stream's bad state is tested, not the result of the copy: an empty file copies no
    // characters, which fails the output stream, yet it has been read properly and gives an empty
    // text.
    if (in.bad()) {
        errors.ReportSystemError("Read", errno);
        return false;
    }
    text = all.str();
    return true;
}

// Writes the whole text over the file; a failure is shown by the file object.
bool writeWholeFile(const std::string& file, const std::string& text) {
    CTFile out;
    out.ShowErrors = 1;
    if (out.Open(file, kFileWrite | kFileCreate) == kNoFileHandle) return false;
    // Empty text skips Write and counts as success once the file is open. Otherwise a short write
    // makes the result false.
    const bool ok = text.empty() || out.Write(text.data(), text.size()) == std::int64_t(text.size());
    out.Close();
    return ok;
}

// CPlayAudio on the PC for previews.
class PcPreviewPlayer final : public GreetingPreviewPlayer {
public:
    PcPreviewPlayer() {
        // The callback is a static function, so the player hands this pointer back to it as its
        // user argument. The object must therefore stay at its address while player_ can call.
        player_.m_pUser = this;
        player_.m_Callbacks.done = &PcPreviewPlayer::onDone;
    }
    void Prepare(int waveOutId, int waveInId, TSAPIX* speech) override {
        player_.m_bShowErrors = true;
        player_.m_Profile = "Default";
        player_.m_nWaveOutId = waveOutId;
        player_.m_nWaveInId = waveInId;
        player_.m_bPhoneLine = false;
        // A null speech is passed on when the player still holds one, so that an earlier speech
        // object is let go; with none on either side there is nothing to change.
        if (speech || player_.Speech()) player_.UseSpeech(speech);
    }
    void SetDoneCallback(std::function<void()> done) override { done_ = std::move(done); }
    bool IsBusy() override { return busy_ || player_.IsSpeaking(); }
    std::int32_t PlayPreset(const CAudioPreset& preset) override {
        // Set before the call, as the done callback may come before PlayPreset returns. Set
        // afterwards, it would overwrite the callback's false and the player would seem busy with
        // nothing playing. A zero result means nothing started, so it is taken back.
        busy_ = true;
        const std::int32_t r = player_.PlayPreset(preset);
        if (!r) busy_ = false;
        return r;
    }
    void Stop() override {
        player_.Stop();
        busy_ = false;
    }

private:
    static void onDone(void* user, int) {
        auto* self = static_cast<PcPreviewPlayer*>(user);
        self->busy_ = false;
        // Runs a copy, so a callback that replaces done_ does not destroy the function being
        // executed. busy_ is already false by then, and an empty callback is skipped.
        if (auto done = self->done_) done();
    }

    CPlayAudio player_;
    std::function<void()> done_;
    bool busy_ = false;
};

// Lets a dialog go after its modal loop on every way out of the scope.
class DeleteLater {
public:
    explicit DeleteLater(QObject* object) : object_(object) {}
    ~DeleteLater() {
        if (object_) object_->deleteLater();
    }
    DeleteLater(const DeleteLater&) = delete;
    DeleteLater& operator=(const DeleteLater&) = delete;

private:
    // Becomes null if the dialog is deleted earlier, for instance by its own delete-on-close
    // attribute; the destructor then does nothing.
    QPointer<QObject> object_;
};

} // namespace

// --- TTextOrWaveForm ---------------------------------------------------------------------------

TTextOrWaveForm::TTextOrWaveForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TTextOrWaveForm");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose, true);
    auto* waveText = formkit::valueLabel("Label1", this, "If you want to record your own greeting.");
    WaveFileButton = formkit::button("WaveFileButton", "Wave File", this, "media-record");
    WaveFileButton->setToolTip("Make a recording using your voice");
    auto* textText = formkit::valueLabel(
        "Label2", this, "If you want your greeting spoken using Dovrin's speech.");
    TextFileButton = formkit::button("TextFileButton", "Text File", this, "text-x-generic");
    TextFileButton->setToolTip("Create a standard text file to be spoken");
    CancelButton = formkit::button("CancelButton", "Cancel", this);
    // Each choice ends the dialog with its own result code, which NewGreetingButtonClick gets back
    // from runModal. Cancel rejects and counts there as no choice.
    connect(WaveFileButton, &QPushButton::clicked, this, [this] { done(kWaveFile); });
    connect(TextFileButton, &QPushButton::clicked, this, [this] { done(kTextFile); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });

    auto* content = new QVBoxLayout;
    content->addWidget(waveText);
    content->addWidget(WaveFileButton);
    content->addSpacing(8);
    content->addWidget(textText);
    content->addWidget(TextFileButton);
    content->addSpacing(8);
    content->addWidget(formkit::buttonRow(this, {{CancelButton, QDialogButtonBox::RejectRole}}));
    formkit::setDesignedLayout(this, content, QSize(300, 180));
}

TTextOrWaveForm* CreateTextOrWaveForm() {
    TTextOrWaveForm* form = nullptr;
    SafeCreateForm(form);
    return form;
}

std::unique_ptr<GreetingPreviewPlayer> MakeGreetingPreviewPlayer() {
    return std::make_unique<PcPreviewPlayer>();
}

// --- TTGreetingFrame ---------------------------------------------------------------------------

TTGreetingFrame::TTGreetingFrame(QWidget* parent) : QFrame(parent) {
    setObjectName("TTGreetingFrame");
    const GreetingFolders defaults = DefaultGreetingFolders();
    GreetingsFolder = defaults.data;
    ShippedGreetingsFolder = defaults.shipped;

    GreetingEdit = new QLineEdit(this);
    GreetingEdit->setObjectName("GreetingEdit");
    GreetingEdit->setToolTip(
        "The wave file you want played or text file you want spoken. You dont have to create a "
        "text file to speak, just type the text you want spoken here.");
    GreetingEditBrowse = new QToolButton(this);
    GreetingEditBrowse->setObjectName("GreetingEditBrowse");
    GreetingEditBrowse->setText("...");
    GreetingEditBrowse->setIcon(formkit::themeIcon("document-open"));
    GreetingEditBrowse->setCursor(Qt::PointingHandCursor);
    GreetingEditBrowse->setToolTip("Click to browse for files");

    NewGreetingButton = formkit::button("NewGreetingButton", "New", this);
    NewGreetingButton->setToolTip("Create a new wave or text file");
    EditButton = formkit::button("EditButton", "Edit", this);
    EditButton->setToolTip("Edit this wave or text file");
    ListenButton = formkit::button("ListenButton", "Listen", this);
    ListenButton->setToolTip("Play or say this");
    DefaultTextButton = formkit::button("DefaultTextButton", "Default", this);
    DefaultTextButton->setToolTip("Use the default play or say string");
    DefaultTextButton->hide();
    for (QPushButton* b : {NewGreetingButton, EditButton, ListenButton, DefaultTextButton})
        b->setCursor(Qt::PointingHandCursor);

    TCustomVolumeFrame1 = new TCustomVolumeFrame(this);
    TCustomVolumeFrame1->setObjectName("TCustomVolumeFrame1");
    TCustomVolumeFrame1->hide();

    Label2 = formkit::valueLabel("Label2", this, ".");

    OpenDialog = new QFileDialog(this);
    OpenDialog->setObjectName("OpenDialog");
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // AnyFile lets the user name a file that does not exist yet, which a new greeting needs;
    // BrowseClick asks for an existing one instead.
    OpenDialog->setFileMode(QFileDialog::AnyFile);
    OpenDialog->setDefaultSuffix("wav");
    OpenDialog->setNameFilter(QtFileFilter(kAllFilter));
    OpenDialog->setDirectory(toQ(GreetingsFolder));

    auto* edit = new QHBoxLayout;
    edit->addWidget(GreetingEditBrowse);
    edit->addWidget(GreetingEdit, 1);
    edit->addWidget(Label2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(NewGreetingButton);
    buttons->addWidget(EditButton);
    buttons->addWidget(ListenButton);
    buttons->addWidget(DefaultTextButton);
    buttons->addStretch(1);
    auto* content = new QVBoxLayout(this);
    content->setContentsMargins(0, 0, 0, 0);
    content->addLayout(edit);
    content->addLayout(buttons);
    content->addWidget(TCustomVolumeFrame1);

    connect(GreetingEditBrowse, &QToolButton::clicked, this, [this] { BrowseClick(); });
    connect(NewGreetingButton, &QPushButton::clicked, this, [this] { NewGreetingButtonClick(); });
    connect(EditButton, &QPushButton::clicked, this, [this] { EditButtonClick(); });
    connect(ListenButton, &QPushButton::clicked, this, [this] { ListenButtonClick(); });
    connect(DefaultTextButton, &QPushButton::clicked, this, [this] { DefaultTextButtonClick(); });
    connect(GreetingEdit, &QLineEdit::textChanged, this, [this] { GreetingEditChange(); });

    // Whether to show the Default button depends on Tags, which the host sets after construction,
    // so the decision is put off to the timer.
    InitTimer.setOnTimer([this] { InitTimerTimer(); });
    InitTimer.start(kInitMs);
}

TTGreetingFrame::~TTGreetingFrame() {
    if (player_) {
        try {
            // The callback captures this frame, so it is removed before Stop can trigger it.
            // Stopping and destroying have separate try blocks: a Stop that throws does not
            // prevent the reset, and no exception leaves the destructor, which would end the
            // program.
            player_->SetDoneCallback(nullptr);
            player_->Stop();
        } catch (...) {
        }
        try {
            player_.reset();
        } catch (...) {
        }
    }
}

GreetingFolders TTGreetingFrame::folders() const {
    return {GreetingsFolder, ShippedGreetingsFolder};
}

std::string TTGreetingFrame::DisplayText(const std::string& text) const {
    // The flag and folders are read at each call, not cached, so a change by the host takes effect
    // at the next conversion.
    return GreetingDisplayText(text, UseGreetingsFolder, folders());
}

std::string TTGreetingFrame::FullText(const std::string& text) const {
    return GreetingFullText(text, UseGreetingsFolder, folders());
}

void TTGreetingFrame::SetGreetingFile(const std::string& text) {
    GreetingEdit->setText(toQ(DisplayText(text)));
}

std::string TTGreetingFrame::GetGreetingFile() const {
    return FullText(GreetingEdit->text().toStdString());
}

void TTGreetingFrame::ShowVolume(bool show) {
    TCustomVolumeFrame1->setVisible(show);
}

void TTGreetingFrame::SetPresetText(const std::string& text) {
    Preset.Parse(text);
    Preset.USE = true;
    // A negative VOL means no volume of its own and leaves the volume frame as it is; 0 is a real
    // volume and is applied.
    if (Preset.VOL >= 0) TCustomVolumeFrame1->SetVolume(Preset.VOL);
    GreetingEdit->setText(toQ(Preset.POS)); // the change handler shows it in display form
}

void TTGreetingFrame::SetPreset(const CAudioPreset& preset) {
    CAudioPreset copy;
    copy.Assign(preset);
    // Goes by way of the text form, so that both setters share one path. What Format does not
    // write out does not reach Preset.
    SetPresetText(copy.Format());
}

CAudioPreset* TTGreetingFrame::UpdatePreset() {
    // The slider counts only while the box is checked: at 40 it gives VOL 40, unchecked it gives
    // -1. The returned pointer is to the frame's own member, so the next call changes what it
    // points to, and it is valid no longer than the frame.
    Preset.VOL = TCustomVolumeFrame1->SpeechNotifyMixerButton->isChecked()
                     ? TCustomVolumeFrame1->VolumeTrackBar->value()
                     : -1;
    Preset.POS = GetGreetingFile();
    return &Preset;
}

std::string TTGreetingFrame::GetPresetText() {
    return UpdatePreset()->Format();
}

int TTGreetingFrame::runModal(QDialog* dialog) {
    // The frame's dialogs all pass through here, so setting RunModal replaces every modal loop it
    // starts, including those of the file dialogs.
    return RunModal ? RunModal(dialog) : ExecModal(dialog);
}

void TTGreetingFrame::GreetingEditChange() {
    // The setText below emits textChanged and enters this handler again; the flag ends that second
    // call at once.
    if (settingText_) return;
    const QString shown = toQ(DisplayText(GreetingEdit->text().toStdString()));
    if (shown == GreetingEdit->text()) return;
    settingText_ = true;
    const int cursor = GreetingEdit->cursorPosition();
    GreetingEdit->setText(shown);
    // Setting the text moves the cursor to the end, so it is put back, limited to the new length:
    // a cursor at 20 in a path shortened to 9 characters goes to 9.
    GreetingEdit->setCursorPosition(std::min(cursor, int(shown.size())));
    settingText_ = false;
}

void TTGreetingFrame::BrowseClick() {
    auto* dialog = new QFileDialog(this, "Speech and sound file", toQ(GreetingsFolder),
                                   QtFileFilter(kAllFilter));
    dialog->setObjectName("BrowseDialog");
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Deletion is deferred to the event loop, so selectedFiles can still be read after the modal
    // loop, and the early return below needs no cleanup of its own.
    DeleteLater dropDialog(dialog);
    const int result = runModal(dialog);
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty()) return;
    SetGreetingFile(files.first().toStdString());
}

void TTGreetingFrame::NewGreetingButtonClick() {
    TTextOrWaveForm* kind = CreateTextOrWaveForm();
    if (!kind) return;
    DeleteLater dropKind(kind);
    const int choice = runModal(kind);
    std::string extension;
    std::string filter;
    if (choice == TTextOrWaveForm::kWaveFile) {
        extension = "wav";
        filter = "Sound files (*.wav)|*.wav";
    } else if (choice == TTextOrWaveForm::kTextFile) {
        extension = "txt";
        filter = "Speech files (*.txt)|*.txt";
    } else {
        return;
    }
    platform::makeFolders(platform::diskPath(GreetingsFolder));
    // A suggestion that the user may change in the dialog. The folder is made first so that the
    // dialog has a place to open in.
    const std::string name = CTFile::UniqueFileName(DefaultName, extension, GreetingsFolder);

    // OpenDialog is reused, so filter, suffix and folder are set anew each time: the last choice
    // may have been the other kind, and GreetingsFolder may have changed since construction.
    OpenDialog->setNameFilter(QtFileFilter(filter));
    OpenDialog->setDefaultSuffix(toQ(extension));
    OpenDialog->setDirectory(toQ(GreetingsFolder));
    OpenDialog->selectFile(toQ(CTFile::NameOf(name)));
    OpenDialog->setWindowTitle("Speech and sound file");
    if (runModal(OpenDialog) != QDialog::Accepted) return;
    const QStringList files = OpenDialog->selectedFiles();
    if (files.isEmpty()) return;
    const std::string chosen = files.first().toStdString();

    // A new text file is written at once, with the default text if there are Tags, so the editor
    // finds something to open. An existing file keeps its content, and for a wave nothing is
    // created here.
    if (extension == "txt" && !CTFile::FileExists(chosen))
        writeWholeFile(chosen, Tags ? Tags->DefaultText() : std::string());
    SetGreetingFile(chosen);
    EditButton->click(); // so the host's own Edit handler runs when it has one
}

void TTGreetingFrame::EditButtonClick() {
    const std::string full = GetGreetingFile();
    // "++" joins several items into a list. "a.wav++b.wav" ends in .wav but names no single file,
    // so it is edited as words instead of going to the recorder.
    const bool list = full.find("++") != std::string::npos;
    const int level = TCustomVolumeFrame1->SpeechNotifyMixerButton->isChecked()
                          ? TCustomVolumeFrame1->VolumeTrackBar->value()
                          : -1;
    // Lives until the method returns and so covers the modal dialogs below; a temporary without a
    // name would end on this line.
    CustomVolumeScope volume(level);
    if (!list && CTFile::HasExtension(full, "wav")) {
        TRecordWaveForm* recorder = nullptr;
        if (!SafeCreateForm(recorder)) return;
        recorder->RecordToFile = true;
        recorder->MaxSeconds = kRecordSeconds;
        recorder->WaveOutId = WaveOutDevice;
        recorder->WaveInId = WaveInDevice;
        recorder->EnableRecord(true);
        recorder->SetWaveFile(full);
        DeleteLater dropRecorder(recorder);
        runModal(recorder);
    } else if (!list && CTFile::HasExtension(full, "txt")) {
        EditTextFile(full);
    } else {
        // The editor gets the text as shown, not the full form. An empty answer stands for a
        // cancel as well as for erased text, so the greeting cannot be cleared this way.
        const std::string edited = EditSpokenText(GreetingEdit->text().toStdString());
        if (!edited.empty()) SetGreetingFile(edited);
    }
}

void TTGreetingFrame::EditTextFile(const std::string& file) {
    CTFile errors;
    errors.ShowErrors = 1;
    // Stays empty for a file that does not exist, so the editor opens blank and OK creates the
    // file.
    std::string text;
    // A file that is there but cannot be read is never written over.
    if (CTFile::FileExists(file) && !readWholeFile(file, text, errors)) return;
    TEditTextForm* editor = nullptr;
    if (!SafeCreateForm(editor)) return;
    editor->Tags = Tags;
    editor->Speech = Speech;
    editor->RepeatQuestion = OfferRepeat;
    editor->Text = text;
    DeleteLater dropEditor(editor);
    const int result = runModal(editor);
    const std::string edited = TEditTextForm::OneLineText(editor);
    if (result == QDialog::Accepted) writeWholeFile(file, edited);
}

// Returns an empty string when the editor could not be created, was cancelled, or was left empty;
// the caller treats these alike.
std::string TTGreetingFrame::EditSpokenText(const std::string& words) {
    TEditTextForm* editor = nullptr;
    if (!SafeCreateForm(editor)) return "";
    editor->Tags = Tags;
    editor->Speech = Speech;
    editor->RepeatQuestion = OfferRepeat;
    editor->Text = words;
    DeleteLater dropEditor(editor);
    const int result = runModal(editor);
    const std::string edited = TEditTextForm::OneLineText(editor);
    return result == QDialog::Accepted ? edited : std::string();
}

void TTGreetingFrame::ListenButtonClick() {
    // While a preview is running the button serves as Stop. The callback is removed first so that
    // stopping does not also report an end; the caption is reset directly.
    if (player_ && player_->IsBusy()) {
        player_->SetDoneCallback(nullptr);
        player_->Stop();
        ListenButton->setText("Listen");
        return;
    }
    // PlayerFactory, when set, supplies the player in place of the PC one. A factory that returns
    // null makes Listen do nothing, and it is asked again at the next click.
    if (!player_) player_ = PlayerFactory ? PlayerFactory() : MakeGreetingPreviewPlayer();
    if (!player_) return;
    // Repeated for each preview, because the devices and Speech can change while the player is
    // kept.
    player_->Prepare(WaveOutDevice, WaveInDevice, Speech);
    // The player may call from its own thread: the caption changes on the UI thread.
    player_->SetDoneCallback([this] {
        // Being queued, the reset runs after this click handler has returned, so a sound that ends
        // before "Stop" is set below still leaves the caption at "Listen". With the frame as
        // context, Qt drops the call if the frame is destroyed first.
        QMetaObject::invokeMethod(this, [this] { previewDone(); }, Qt::QueuedConnection);
    });
    // A separate preset is built from the text, so the expanded tags go to the player while Preset
    // and the edit field keep the tags themselves.
    CAudioPreset preset(GetPresetText());
    const std::string file = GetGreetingFile();
    preset.POS = Tags ? Tags->ExpandTags(file) : file;
    // Zero means nothing started, and the caption then stays as it was.
    if (player_->PlayPreset(preset)) ListenButton->setText("Stop");
}

void TTGreetingFrame::previewDone() {
    ListenButton->setText("Listen");
}

void TTGreetingFrame::DefaultTextButtonClick() {
    if (Tags) GreetingEdit->setText(toQ(Tags->DefaultText()));
}

void TTGreetingFrame::InitTimerTimer() {
    // Makes the timer fire once: the button's visibility is settled here and not followed later.
    InitTimer.stop();
    bool show = false;
    try {
        // Without Tags, with an empty default text, or when asking for it throws, the button stays
        // hidden.
        show = Tags && !Tags->DefaultText().empty();
    } catch (...) {
        show = false;
    }
    DefaultTextButton->setVisible(show);
}

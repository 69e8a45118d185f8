/*
 * Builds the main window's controls at fixed pixel places and returns their pointers in a
 * MainControls record. Numeric fields come from the NumericPlaces table: each entry ties a
 * Settings member to a group box, a label rectangle and a field rectangle, and the label text and
 * object name come from the matching NumericSettingInfo that infoOf finds. Result fields come from
 * ResultPlaces, whose row tops set their vertical order. Every widget is parented to the window or
 * to a group, so Qt owns it. MainControls::edit looks fields up through the same table, so that
 * table's order and the order of numericEdits must stay equal.
 */
#include "app/window/MainLayout.h"

#include "app/window/FloatEdit.h"
#include "app/window/LinkLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <string>

namespace {

constexpr const char* SoxHomepage = "https://sourceforge.net/projects/sox/";

// Where each numeric field sits: in which group, its label and its field,
// in group coordinates. Labels of the first two groups are right-aligned
// against their fields; the audibility group's labels wrap.
enum Group { Detection, Removal, Audibility };
// One numeric field's place. The member is a pointer-to-member, so this one table drives both the
// creation of the fields and edit().
struct NumericPlace {
    NumericSetting Settings::*member;
    Group group;
    QRect label;
    QRect field;
    const char* labelName;
};
// The order here is the order of numericEdits. Entry 2 must stay DetectGain, because the clip
// label is placed from NumericPlaces[2]. Audibility label names must end in a digit from 1 to 4,
// which picks their slot in labelAudibilityTest.
const NumericPlace NumericPlaces[NumericSettingCount] = {
    {&Settings::CompOffset, Detection, {6, 42, 176, 21}, {186, 42, 45, 21}, "LabelCompOffset"},
    {&Settings::Bandwidth, Detection, {6, 68, 176, 21}, {186, 68, 45, 21}, "LabelBandwidth"},
    {&Settings::DetectGain, Detection, {240, 16, 168, 21}, {412, 16, 45, 21}, "LabelDetectGain"},
    {&Settings::Factor, Detection, {240, 42, 168, 21}, {412, 42, 45, 21}, "LabelFactor"},
    {&Settings::AnalysisPerc, Detection, {240, 68, 168, 21}, {412, 68, 45, 21}, "LabelAnalysisPerc"},
    {&Settings::RemBandwidth, Removal, {6, 20, 180, 21}, {190, 20, 45, 21}, "LabelRemBandwidth"},
    {&Settings::RemAddCount, Removal, {6, 48, 180, 21}, {190, 48, 45, 21}, "LabelRemAddCount"},
    {&Settings::RemOffset, Removal, {240, 48, 144, 21}, {388, 48, 45, 21}, "LabelRemOffset"},
    {&Settings::AudibilityMinFactor, Audibility, {8, 16, 128, 21}, {140, 16, 45, 21}, "LabelAudibilityTest1"},
    {&Settings::AudibilityMinAmplitude, Audibility, {8, 42, 128, 40}, {140, 51, 45, 21}, "LabelAudibilityTest2"},
    {&Settings::MinAudibleNoisePercentage, Audibility, {8, 86, 128, 21}, {140, 86, 45, 21}, "LabelAudibilityTest3"},
    {&Settings::MinAudibleNoiseTime, Audibility, {8, 110, 128, 21}, {140, 110, 45, 21}, "LabelAudibilityTest4"},
};

// Searches the numericSettings() table linearly by member. A member that is not found falls back
// to the first entry instead of failing, so it would get the first setting's label and name.
const NumericSettingInfo& infoOf(NumericSetting Settings::*member)
{
    const NumericSettingInfo* infos = numericSettings();
    for (int k = 0; k < NumericSettingCount; ++k)
        if (infos[k].member == member) return infos[k];
    return infos[0];
}

// A result field's object name and row top. The label's name is made from it by swapping the
// leading "Edit" for "Label".
struct ResultPlace {
    const char* name;
    int top;
};
// Indexed by ResultField, so the entries follow that enum's order, not the screen order:
// FoundNoiseFreq comes last here but sits at row 328, between NoiseTime and NoiseSegments.
const ResultPlace ResultPlaces[ResultFieldCount] = {
    {"EditChunks", 232},
    {"EditChunksAna", 256},
    {"EditNoisyChunks", 280},
    {"EditNoiseTime", 304},
    {"EditNoiseSegments", 352},
    {"EditTime", 376},
    {"EditAvgAmpFactorInNoiseChunks", 416},
    {"EditAudibleNoiseTimePerc", 440},
    {"EditAudibleNoiseTime", 464},
    {"EditAudible", 488},
    {"EditFoundNoiseFreq", 328},
};

}  // namespace

// Searches NumericPlaces the same way infoOf searches its table and returns the field built at
// that index. A member that is not in the table gives nullptr, so callers must pass a member
// listed in NumericPlaces.
TFloatEdit* MainControls::edit(NumericSetting Settings::*member) const
{
    for (int k = 0; k < NumericSettingCount; ++k)
        if (NumericPlaces[k].member == member) return numericEdits[static_cast<std::size_t>(k)];
    return nullptr;
}

// The palette's tool-tip background, used as the fill of the read-only result fields.
QColor infoTipColour() { return QGuiApplication::palette().color(QPalette::ToolTipBase); }

// Changes only the Base role, the fill behind a field's text; the widget's other palette colours
// are kept.
void setFieldColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
}

// Widgets are created in reading order, and each one created later lies above its earlier
// siblings. The results array supplies each result field's starting text, by ResultField index.
MainControls createMainControls(QWidget& window, const std::array<std::string, ResultFieldCount>& results)
{
    MainControls c;
    auto button = [&window](const char* name, const char* caption, QRect place) {
        auto* b = new QPushButton(QString::fromUtf8(caption), &window);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(place);
        return b;
    };
    c.buttonFile = button("ButtonFile", "&File", {8, 8, 65, 21});
    c.editFile = new QLineEdit(&window);
    c.editFile->setObjectName(QStringLiteral("EditFile"));
    c.editFile->setGeometry(80, 8, 361, 21);
    c.editFile->setToolTip(QStringLiteral("You can Drag & Drop files here."));
    c.buttonAbout = button("ButtonAbout", "A&bout", {448, 8, 44, 21});
    c.buttonDefault = button("ButtonDefault", "D&efault", {500, 8, 44, 21});
    c.buttonSaveSettings = button("ButtonSaveSettings", "&Save Settings", {552, 8, 87, 21});
    // In the file row's free end, so nothing else moves; never disabled, like
    // "About": the spectrogram window may stay open while a job runs.
    c.buttonSpectrogram = button("ButtonSpectrogram", "S&pectrogram", {647, 8, 97, 21});
    c.buttonAnalyze = button("ButtonAnalyze", "&Analyze", {8, 48, 65, 37});
    c.buttonDeNoise = button("ButtonDeNoise", "&DeNoise", {8, 96, 65, 37});
    // Analyze and DeNoise start disabled; the window enables them once the file field names an
    // existing file.
    c.buttonAnalyze->setEnabled(false);
    c.buttonDeNoise->setEnabled(false);

    auto group = [&window](const char* name, const QString& title, QRect place) {
        auto* g = new QGroupBox(title, &window);
        g->setObjectName(QString::fromLatin1(name));
        g->setGeometry(place);
        return g;
    };
    QGroupBox* groupDetection = group("GroupBox1", QStringLiteral("Detection"), {80, 40, 465, 97});
    QGroupBox* groupRemoval = group("GroupBox2", QStringLiteral("Noise Removal"), {8, 144, 537, 81});
    // The "Audibility Test" box stands in for this group's title.
    QGroupBox* groupAudibility = group("GroupBoxAudibilityTest", QString(), {552, 40, 193, 185});
    QGroupBox* groups[] = {groupDetection, groupRemoval, groupAudibility};

    auto label = [](QWidget* parent, const char* name, const QString& text, QRect place, Qt::Alignment align) {
        auto* l = new QLabel(text, parent);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(place);
        // Vertical centring is always added, so callers pass only the horizontal alignment.
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };

    // Detection: the noise frequency first.
    label(groupDetection, "LabelNoiseFreq", QStringLiteral("Noise Frequency [Hz]"), {6, 16, 100, 21}, Qt::AlignLeft);
    c.comboBoxNoiseFreq = new QComboBox(groupDetection);
    c.comboBoxNoiseFreq->setObjectName(QStringLiteral("ComboBoxNoiseFreq"));
    // Editable with NoInsert: the user may type any frequency, but typed text never becomes a new
    // list entry.
    c.comboBoxNoiseFreq->setEditable(true);
    c.comboBoxNoiseFreq->setInsertPolicy(QComboBox::NoInsert);
    for (const char* preset : NoiseFreqPresets) c.comboBoxNoiseFreq->addItem(QString::fromLatin1(preset));
    c.comboBoxNoiseFreq->setGeometry(110, 16, 121, 21);
    c.comboBoxNoiseFreq->setToolTip(QStringLiteral("See manual for an explanation!"));

    // Each field starts from a default-constructed Settings, so it takes that setting's limits,
    // decimals and default value. Loaded values arrive later through showSettings.
    const Settings defaults;
    for (int k = 0; k < NumericSettingCount; ++k) {
        const NumericPlace& place = NumericPlaces[k];
        const NumericSettingInfo& info = infoOf(place.member);
        // The Group enum's values index groups[], so its order must match Detection, Removal,
        // Audibility there.
        QWidget* parent = groups[place.group];
        QLabel* l = label(parent, place.labelName, QString::fromUtf8(info.label), place.label,
                          place.group == Audibility ? Qt::AlignLeft : Qt::AlignRight);
        if (place.group == Audibility) {
            l->setWordWrap(true);
            // The slot comes from the label name's last character: LabelAudibilityTest1 gives '1'
            // - '1' = 0 and LabelAudibilityTest4 gives 3. Slot 4 holds the note label created
            // further down.
            const int number = place.labelName[std::char_traits<char>::length(place.labelName) - 1] - '1';
            c.labelAudibilityTest[static_cast<std::size_t>(number)] = l;
        }
        auto* edit = new TFloatEdit(defaults.*place.member, parent);
        // The field's object name is "Edit" followed by the setting's info name, not anything
        // taken from the table's label name.
        edit->setObjectName(QStringLiteral("Edit") + QString::fromLatin1(info.name));
        edit->setGeometry(place.field);
        c.numericEdits[static_cast<std::size_t>(k)] = edit;
    }

    // "CLIPPING!" sits just left of the "Detection Gain [dB]" text.
    c.labelClip = new QLabel(QStringLiteral("CLIPPING!"), groupDetection);
    c.labelClip->setObjectName(QStringLiteral("LabelClip"));
    QFont bold = window.font();
    bold.setBold(true);
    c.labelClip->setFont(bold);
    c.labelClip->setStyleSheet(QStringLiteral("color: red;"));
    {
        // NumericPlaces[2] is the DetectGain entry. Its label is right-aligned, so the text starts
        // textWidth pixels left of the label's right edge.
        const QRect gainLabel = NumericPlaces[2].label;
        const int textWidth = QFontMetrics(window.font()).horizontalAdvance(QString::fromUtf8(infoOf(&Settings::DetectGain).label));
        const int clipWidth = QFontMetrics(bold).horizontalAdvance(QStringLiteral("CLIPPING!")) + 4;
        // Example: with a label at x 240 and width 168, a text 100 wide and a clip width of 60 + 4
        // = 64, the clip goes at 240 + 168 - 100 - 6 - 64 = 238. It then ends at 302, six pixels
        // left of where the text starts at 308.
        c.labelClip->setGeometry(gainLabel.x() + gainLabel.width() - textWidth - 6 - clipWidth, gainLabel.y(), clipWidth,
                                 gainLabel.height());
    }
    // Hidden until a job reports clipping; the window then blinks it with a timer.
    c.labelClip->hide();

    auto checkBox = [](QWidget* parent, const char* name, const char* caption, QRect place) {
        auto* c = new QCheckBox(QString::fromLatin1(caption), parent);
        c->setObjectName(QString::fromLatin1(name));
        c->setGeometry(place);
        return c;
    };
    c.checkBoxAddNoiseFreq =
        checkBox(groupRemoval, "CheckBoxAddNoiseFreq", "Additional Removal Frequencies", {250, 20, 185, 21});
    c.checkBoxAddNoiseFreq->setToolTip(QStringLiteral(
        "to have a wider bandwidth of frequencies that are rejected, the sox butterworth filter is applied at "
        "different frequencies"));
    c.checkBoxBackup = checkBox(groupRemoval, "CheckBoxBackup", "Keep Backup", {438, 14, 96, 19});
    c.checkBoxWriteLog = checkBox(groupRemoval, "CheckBoxWriteLog", "Write Log", {438, 35, 96, 19});
    c.checkBoxWriteLog->setToolTip(QStringLiteral("write Log file after DeNoising"));
    c.checkBoxDeleteTmp = checkBox(groupRemoval, "CheckBoxDeleteTmp", "Delete Temp Files", {438, 56, 96, 19});

    // Parented to the window rather than the group, raised, and given a filled background. It
    // therefore covers the untitled group's top frame line and serves as that group's title.
    c.checkBoxAudibilityTest = checkBox(&window, "CheckBoxAudibilityTest", "Audibility Test", {656, 20, 89, 25});
    c.checkBoxAudibilityTest->setAutoFillBackground(true);
    c.checkBoxAudibilityTest->raise();
    c.checkBoxCacheAmpl = checkBox(groupAudibility, "CheckBoxCacheAmpl", "Cache Amplitude", {8, 134, 177, 19});
    c.checkBoxCacheAmpl->setToolTip(QStringLiteral("cache amplitude of WAV file in temp folder"));
    // Checked at start; showSettings sets its real state once settings are applied.
    c.checkBoxCacheAmpl->setChecked(true);
    c.labelAudibilityTest[4] = label(groupAudibility, "LabelAudibilityTest5",
                                     QStringLiteral("Note: This doesn't affect detection or removal of noise chunks!"),
                                     {8, 154, 177, 28}, Qt::AlignLeft);
    c.labelAudibilityTest[4]->setWordWrap(true);


    // Below the settings, visible once the window is 547 high: the chunk
    // map's label row, the results, the status list and the progress bar.
    label(&window, "LabelTimeStart", QStringLiteral("0:00"), {8, 264, 30, 14}, Qt::AlignLeft);
    // adjustSize shrinks each legend label to its padded text, so the widths given here are only a
    // starting size.
    QLabel* noise = label(&window, "LabelLegendeNoise", QStringLiteral(" Noise "), {86, 264, 40, 14}, Qt::AlignLeft);
    noise->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 0); color: black;"));
    noise->adjustSize();
    c.labelLegendeAudibleNoise =
        label(&window, "LabelLegendeAudibleNoise", QStringLiteral(" Audible Noise "), {128, 264, 80, 14}, Qt::AlignLeft);
    c.labelLegendeAudibleNoise->setStyleSheet(QStringLiteral("background-color: rgb(255, 0, 0); color: white;"));
    c.labelLegendeAudibleNoise->adjustSize();
    // Placed by the window whenever its text changes, right-aligned to the map.
    c.labelPlayingTime = label(&window, "LabelPlayingTime", QString(), {0, 264, 10, 14}, Qt::AlignLeft);

    for (int k = 0; k < ResultFieldCount; ++k) {
        const ResultPlace& place = ResultPlaces[k];
        const ResultField field = static_cast<ResultField>(k);
        // place.name + 4 skips the four characters of "Edit", so the field EditChunks gets the
        // label LabelChunks.
        label(&window, (std::string("Label") + (place.name + 4)).c_str(), QString::fromLatin1(resultLabel(field)),
              {496, place.top, 180, 21}, Qt::AlignRight);
        auto* edit = new QLineEdit(&window);
        edit->setObjectName(QString::fromLatin1(place.name));
        edit->setGeometry(680, place.top, 65, 21);
        edit->setReadOnly(true);
        setFieldColour(edit, infoTipColour());
        // results is indexed in the same ResultField order as ResultPlaces.
        edit->setText(QString::fromStdString(results[static_cast<std::size_t>(k)]));
        c.resultEdits[static_cast<std::size_t>(k)] = edit;
    }

    c.status = new QPlainTextEdit(&window);
    c.status->setObjectName(QStringLiteral("Status"));
    c.status->setGeometry(8, 288, 481, 249);
    c.status->setReadOnly(true);
    // The scroll bar is always shown and lines never wrap, so long status lines scroll sideways.
    c.status->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.status->setLineWrapMode(QPlainTextEdit::NoWrap);
    // StatusChange: keep the newest line in view.
    QPlainTextEdit* status = c.status;
    // Every text change, including lines appended by a running job, jumps to the last line.
    // Scrolling up by hand therefore lasts only until the next line arrives.
    QObject::connect(status, &QPlainTextEdit::textChanged, status, [status] {
        QScrollBar* bar = status->verticalScrollBar();
        bar->setValue(bar->maximum());
    });

    c.progressBar = new QProgressBar(&window);
    c.progressBar->setObjectName(QStringLiteral("ProgressBar"));
    c.progressBar->setGeometry(496, 520, 185, 17);
    // Runs from 0 to 100 and stays hidden until the controls are locked for a job; it is then
    // shown together with Stop.
    c.progressBar->setRange(0, 100);
    c.progressBar->setValue(0);
    c.progressBar->hide();

    c.buttonStop = new QPushButton(QStringLiteral("Stop"), &window);
    c.buttonStop->setObjectName(QStringLiteral("ButtonStop"));
    c.buttonStop->setGeometry(688, 518, 57, 21);
    c.buttonStop->setEnabled(false);
    // Disabled and hidden until a job locks the controls; EnableUI then shows and enables it.
    c.buttonStop->hide();
    return c;
}

// Builds the notice hidden; the window moves it into place and shows it when no SoX executable is
// found. raise() keeps it above the controls made earlier, and the filled background hides
// whatever lies beneath it.
QFrame* createSoxPanel(QWidget& window)
{
    auto* panel = new QFrame(&window);
    panel->setObjectName(QStringLiteral("PanelSox"));
    panel->setGeometry(0, 0, 537, 33);
    panel->setAutoFillBackground(true);
    auto* notice = new QLabel(
        QStringLiteral("SOX.EXE not found. Download sox and place the file in Tonoclar directory!"), panel);
    notice->setObjectName(QStringLiteral("LabelSox"));
    QFont bold = window.font();
    bold.setBold(true);
    notice->setFont(bold);
    notice->setStyleSheet(QStringLiteral("color: red;"));
    notice->setGeometry(4, 1, 529, 15);
    // The link's shown text and its target are the same address.
    auto* homepage = new LinkLabel(QString::fromLatin1(SoxHomepage), QString::fromLatin1(SoxHomepage), panel);
    homepage->setObjectName(QStringLiteral("LabelSoxHomepage"));
    homepage->setFont(bold);
    homepage->move(4, 17);
    homepage->adjustSize();
    panel->hide();
    panel->raise();
    return panel;
}


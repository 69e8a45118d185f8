#include "app/window/TonoclarMain.h"

#include "app/window/DialogHooks.h"
#include "app/window/FileDrop.h"
#include "app/window/FloatEdit.h"
#include "app/window/WindowFrontEnd.h"
#include "base/TimeText.h"
#include "detect/WavCheck.h"
#include "report/ChunkMap.h"
#include "report/LogFile.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>

namespace {

constexpr const char* SoxHomepage = "https://sourceforge.net/projects/sox/";
constexpr const char* FileFieldPrompt =
    "please select a file (enter manually / press the \"file\" button / drag & drop)";

// Where each numeric field sits: in which group, its label and its field,
// in group coordinates. Labels of the first two groups are right-aligned
// against their fields; the audibility group's labels wrap.
enum Group { Detection, Removal, Audibility };
struct NumericPlace {
    NumericSetting Settings::*member;
    Group group;
    QRect label;
    QRect field;
    const char* labelName;
};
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

const NumericSettingInfo& infoOf(NumericSetting Settings::*member)
{
    const NumericSettingInfo* infos = numericSettings();
    for (int k = 0; k < NumericSettingCount; ++k)
        if (infos[k].member == member) return infos[k];
    return infos[0];
}

struct ResultPlace {
    const char* name;
    int top;
};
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
};

QColor infoTipColour() { return QGuiApplication::palette().color(QPalette::ToolTipBase); }

void setBase(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
}

void makeLink(QLabel* label, const QString& target)
{
    label->setToolTip(target);
    label->setCursor(Qt::PointingHandCursor);
    label->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
}

// The About panel's picture: the average amplitude of a chunk over frequency,
// with the tone's peak a2 and the two comparison points a1 and a3 an offset
// below and above it.
QPixmap spectrumPicture()
{
    QPixmap picture(220, 157);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);

    const int left = 26;
    const int right = 210;
    const int base = 132;
    const int top = 10;
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(left, base, right, base);
    p.drawLine(left, base, left, top);
    p.drawLine(right, base, right - 5, base - 3);
    p.drawLine(right, base, right - 5, base + 3);
    p.drawLine(left, top, left - 3, top + 5);
    p.drawLine(left, top, left + 3, top + 5);
    p.save();
    p.translate(12, base - 4);
    p.rotate(-90);
    p.drawText(0, 0, QStringLiteral("avg. amplitude"));
    p.restore();
    p.drawText(QRect(right - 30, base + 12, 30, 12), Qt::AlignRight, QStringLiteral("Hz"));

    const double centre = (left + right) / 2.0;
    const double offset = 55.0;
    // Program material falls off towards high frequencies; the tone stands
    // out as a narrow peak.
    auto level = [&](double x) {
        const double floorLevel = 42.0 - 18.0 * (x - left) / (right - left) + 3.0 * std::sin(x / 7.0);
        const double peak = 80.0 * std::exp(-std::pow((x - centre) / 5.0, 2.0));
        return base - floorLevel - peak;
    };
    QPainterPath curve;
    curve.moveTo(left + 1, level(left + 1));
    for (int x = left + 2; x < right - 6; ++x) curve.lineTo(x, level(x));
    p.setPen(QPen(QColor(0, 0, 160), 1.5));
    p.drawPath(curve);

    struct Mark {
        double x;
        const char* name;
        const char* frequency;
    };
    const Mark marks[] = {
        {centre - offset, "a1", "f - offset"},
        {centre, "a2", "f"},
        {centre + offset, "a3", "f + offset"},
    };
    for (const Mark& mark : marks) {
        const double y = level(mark.x);
        p.setPen(QPen(QColor(200, 0, 0), 1, Qt::DashLine));
        p.drawLine(QPointF(mark.x, base), QPointF(mark.x, y));
        p.setPen(Qt::black);
        const double labelY = mark.x == centre ? y - 4 : y - 6;
        p.drawText(QRectF(mark.x - 20, labelY - 12, 40, 12), Qt::AlignCenter, QString::fromLatin1(mark.name));
        p.drawText(QRectF(mark.x - 30, base + 2, 60, 12), Qt::AlignCenter, QString::fromLatin1(mark.frequency));
    }
    return picture;
}

bool isExistingFile(const QString& name)
{
    if (name.isEmpty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(name.toStdString()), ec);
}

}  // namespace

TFormMain::TFormMain(ProgramPaths paths, std::vector<std::string> arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_paths(std::move(paths)),
      m_frontEnd(std::make_unique<WindowFrontEnd>(*this))
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("Tonoclar 1.1"));
    QFont windowFont = font();
    // Tahoma 8 where it exists; elsewhere a condensed sans of the same size
    // keeps the long labels inside their fixed places.
    windowFont.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    windowFont.setStretch(QFont::Condensed);
    windowFont.setPointSize(8);
    setFont(windowFont);
    setFixedSize(ClientWidth, StartHeight);

    createControls();
    createAboutPanel();
    createSoxPanel();
    FormCreate(arguments);
}

TFormMain::~TFormMain()
{
    // Whatever the worker still sends is dropped from here on; a question it
    // waits for is answered No. The job itself runs to its end so that no file
    // is left half written.
    m_frontEnd->shutDown();
    while (m_thread.running()) {
        QCoreApplication::sendPostedEvents(m_frontEnd.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_thread.wait();
    QCoreApplication::removePostedEvents(m_frontEnd.get());
}

void TFormMain::createControls()
{
    auto button = [this](const char* name, const char* caption, QRect place) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(place);
        return b;
    };
    m_buttonFile = button("ButtonFile", "&File", {8, 8, 65, 21});
    m_editFile = new QLineEdit(this);
    m_editFile->setObjectName(QStringLiteral("EditFile"));
    m_editFile->setGeometry(80, 8, 361, 21);
    m_editFile->setToolTip(QStringLiteral("You can Drag & Drop files here."));
    m_buttonAbout = button("ButtonAbout", "A&bout", {448, 8, 44, 21});
    m_buttonDefault = button("ButtonDefault", "D&efault", {500, 8, 44, 21});
    m_buttonSaveSettings = button("ButtonSaveSettings", "&Save Settings", {552, 8, 87, 21});
    m_buttonAnalyze = button("ButtonAnalyze", "&Analyze", {8, 48, 65, 37});
    m_buttonDeNoise = button("ButtonDeNoise", "&DeNoise", {8, 96, 65, 37});
    m_buttonAnalyze->setEnabled(false);
    m_buttonDeNoise->setEnabled(false);

    connect(m_buttonFile, &QPushButton::clicked, this, &TFormMain::ButtonFileClick);
    connect(m_buttonAbout, &QPushButton::clicked, this, [this] { m_panelAbout->show(); });
    connect(m_buttonDefault, &QPushButton::clicked, this, &TFormMain::ButtonDefaultClick);
    connect(m_buttonSaveSettings, &QPushButton::clicked, this, &TFormMain::ButtonSaveSettingsClick);
    connect(m_buttonAnalyze, &QPushButton::clicked, this, &TFormMain::ButtonAnalyzeClick);
    connect(m_buttonDeNoise, &QPushButton::clicked, this, &TFormMain::ButtonDeNoiseClick);
    connect(m_editFile, &QLineEdit::textChanged, this, &TFormMain::EditFileChange);

    auto group = [this](const char* name, const QString& title, QRect place) {
        auto* g = new QGroupBox(title, this);
        g->setObjectName(QString::fromLatin1(name));
        g->setGeometry(place);
        return g;
    };
    m_groupDetection = group("GroupBox1", QStringLiteral("Detection"), {80, 40, 465, 97});
    m_groupRemoval = group("GroupBox2", QStringLiteral("Noise Removal"), {8, 144, 537, 81});
    // The "Audibility Test" box stands in for this group's title.
    m_groupAudibility = group("GroupBoxAudibilityTest", QString(), {552, 40, 193, 185});
    QGroupBox* groups[] = {m_groupDetection, m_groupRemoval, m_groupAudibility};

    auto label = [](QWidget* parent, const char* name, const QString& text, QRect place, Qt::Alignment align) {
        auto* l = new QLabel(text, parent);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(place);
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };

    // Detection: the noise frequency first.
    label(m_groupDetection, "LabelNoiseFreq", QStringLiteral("Noise Frequency [Hz]"), {6, 16, 100, 21}, Qt::AlignLeft);
    m_comboBoxNoiseFreq = new QComboBox(m_groupDetection);
    m_comboBoxNoiseFreq->setObjectName(QStringLiteral("ComboBoxNoiseFreq"));
    m_comboBoxNoiseFreq->setEditable(true);
    m_comboBoxNoiseFreq->setInsertPolicy(QComboBox::NoInsert);
    for (const char* preset : NoiseFreqPresets) m_comboBoxNoiseFreq->addItem(QString::fromLatin1(preset));
    m_comboBoxNoiseFreq->setGeometry(110, 16, 121, 21);
    m_comboBoxNoiseFreq->setToolTip(QStringLiteral("See manual for an explanation!"));

    const Settings defaults;
    for (int k = 0; k < NumericSettingCount; ++k) {
        const NumericPlace& place = NumericPlaces[k];
        const NumericSettingInfo& info = infoOf(place.member);
        QWidget* parent = groups[place.group];
        QLabel* l = label(parent, place.labelName, QString::fromUtf8(info.label), place.label,
                          place.group == Audibility ? Qt::AlignLeft : Qt::AlignRight);
        if (place.group == Audibility) {
            l->setWordWrap(true);
            const int number = place.labelName[std::char_traits<char>::length(place.labelName) - 1] - '1';
            m_labelAudibilityTest[static_cast<std::size_t>(number)] = l;
        }
        auto* edit = new TFloatEdit(defaults.*place.member, parent);
        edit->setObjectName(QStringLiteral("Edit") + QString::fromLatin1(info.name));
        edit->setGeometry(place.field);
        m_numericEdits[static_cast<std::size_t>(k)] = edit;
    }

    // "CLIPPING!" sits just left of the "Detection Gain [dB]" text.
    m_labelClip = new QLabel(QStringLiteral("CLIPPING!"), m_groupDetection);
    m_labelClip->setObjectName(QStringLiteral("LabelClip"));
    QFont bold = font();
    bold.setBold(true);
    m_labelClip->setFont(bold);
    m_labelClip->setStyleSheet(QStringLiteral("color: red;"));
    {
        const QRect gainLabel = NumericPlaces[2].label;
        const int textWidth = QFontMetrics(font()).horizontalAdvance(QString::fromUtf8(infoOf(&Settings::DetectGain).label));
        const int clipWidth = QFontMetrics(bold).horizontalAdvance(QStringLiteral("CLIPPING!")) + 4;
        m_labelClip->setGeometry(gainLabel.x() + gainLabel.width() - textWidth - 6 - clipWidth, gainLabel.y(), clipWidth,
                                 gainLabel.height());
    }
    m_labelClip->hide();

    auto checkBox = [](QWidget* parent, const char* name, const char* caption, QRect place) {
        auto* c = new QCheckBox(QString::fromLatin1(caption), parent);
        c->setObjectName(QString::fromLatin1(name));
        c->setGeometry(place);
        return c;
    };
    m_checkBoxAddNoiseFreq =
        checkBox(m_groupRemoval, "CheckBoxAddNoiseFreq", "Additional Removal Frequencies", {250, 20, 185, 21});
    m_checkBoxAddNoiseFreq->setToolTip(QStringLiteral(
        "to have a wider bandwidth of frequencies that are rejected, the sox butterworth filter is applied at "
        "different frequencies"));
    m_checkBoxBackup = checkBox(m_groupRemoval, "CheckBoxBackup", "Keep Backup", {438, 14, 96, 19});
    m_checkBoxWriteLog = checkBox(m_groupRemoval, "CheckBoxWriteLog", "Write Log", {438, 35, 96, 19});
    m_checkBoxWriteLog->setToolTip(QStringLiteral("write Log file after DeNoising"));
    m_checkBoxDeleteTmp = checkBox(m_groupRemoval, "CheckBoxDeleteTmp", "Delete Temp Files", {438, 56, 96, 19});

    m_checkBoxAudibilityTest = checkBox(this, "CheckBoxAudibilityTest", "Audibility Test", {656, 20, 89, 25});
    m_checkBoxAudibilityTest->setAutoFillBackground(true);
    m_checkBoxAudibilityTest->raise();
    m_checkBoxCacheAmpl = checkBox(m_groupAudibility, "CheckBoxCacheAmpl", "Cache Amplitude", {8, 134, 177, 19});
    m_checkBoxCacheAmpl->setToolTip(QStringLiteral("cache amplitude of WAV file in temp folder"));
    m_checkBoxCacheAmpl->setChecked(true);
    m_labelAudibilityTest[4] = label(m_groupAudibility, "LabelAudibilityTest5",
                                     QStringLiteral("Note: This doesn't affect detection or removal of noise chunks!"),
                                     {8, 154, 177, 28}, Qt::AlignLeft);
    m_labelAudibilityTest[4]->setWordWrap(true);

    connect(m_checkBoxAddNoiseFreq, &QCheckBox::toggled, this, &TFormMain::CheckBoxAddNoiseFreqClick);
    connect(m_checkBoxAudibilityTest, &QCheckBox::toggled, this, &TFormMain::CheckBoxAudibilityTestClick);

    // Below the settings, visible once the window is 547 high: the chunk
    // map's label row, the results, the status list and the progress bar.
    label(this, "LabelTimeStart", QStringLiteral("0:00"), {8, 264, 30, 14}, Qt::AlignLeft);
    QLabel* noise = label(this, "LabelLegendeNoise", QStringLiteral(" Noise "), {86, 264, 40, 14}, Qt::AlignLeft);
    noise->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 0); color: black;"));
    noise->adjustSize();
    m_labelLegendeAudibleNoise =
        label(this, "LabelLegendeAudibleNoise", QStringLiteral(" Audible Noise "), {128, 264, 80, 14}, Qt::AlignLeft);
    m_labelLegendeAudibleNoise->setStyleSheet(QStringLiteral("background-color: rgb(255, 0, 0); color: white;"));
    m_labelLegendeAudibleNoise->adjustSize();
    m_labelPlayingTime = label(this, "LabelPlayingTime", QString(), {0, 264, 10, 14}, Qt::AlignLeft);
    setPlayingTime(QStringLiteral("Playing Time"));

    for (int k = 0; k < ResultFieldCount; ++k) {
        const ResultPlace& place = ResultPlaces[k];
        const ResultField field = static_cast<ResultField>(k);
        label(this, (std::string("Label") + (place.name + 4)).c_str(), QString::fromLatin1(resultLabel(field)),
              {496, place.top, 180, 21}, Qt::AlignRight);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(place.name));
        edit->setGeometry(680, place.top, 65, 21);
        edit->setReadOnly(true);
        setBase(edit, infoTipColour());
        edit->setText(QString::fromStdString(m_session.result(field)));
        m_resultEdits[static_cast<std::size_t>(k)] = edit;
    }

    m_status = new QPlainTextEdit(this);
    m_status->setObjectName(QStringLiteral("Status"));
    m_status->setGeometry(8, 288, 481, 249);
    m_status->setReadOnly(true);
    m_status->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_status->setLineWrapMode(QPlainTextEdit::NoWrap);
    // StatusChange: keep the newest line in view.
    connect(m_status, &QPlainTextEdit::textChanged, this, [this] {
        QScrollBar* bar = m_status->verticalScrollBar();
        bar->setValue(bar->maximum());
    });

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar"));
    m_progressBar->setGeometry(496, 520, 249, 17);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->hide();

    m_fileDrop = new TFileDrop(this);
    m_fileDrop->setObjectName(QStringLiteral("FileDrop"));
    connect(m_fileDrop, &TFileDrop::OnDrop, this, &TFormMain::FileDropDrop);

    auto timer = [this](const char* name, int milliseconds, bool singleShot) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setInterval(milliseconds);
        t->setSingleShot(singleShot);
        return t;
    };
    m_timerClipping = timer("TimerClipping", 250, false);
    m_timerRunWhenFinished = timer("TimerRunWhenFinished", 100, false);
    m_timerRepaint = timer("TimerRepaint", 100, true);
    m_timerStartThread = timer("TimerStartThread", 500, false);
    m_timerHalt = timer("TimerHalt", 500, false);
    connect(m_timerClipping, &QTimer::timeout, this, &TFormMain::TimerClippingTimer);
    connect(m_timerRunWhenFinished, &QTimer::timeout, this, &TFormMain::TimerRunWhenFinishedTimer);
    connect(m_timerRepaint, &QTimer::timeout, this, &TFormMain::TimerRepaintTimer);
    connect(m_timerStartThread, &QTimer::timeout, this, &TFormMain::TimerStartThreadTimer);
    connect(m_timerHalt, &QTimer::timeout, this, &TFormMain::TimerHaltTimer);
}

void TFormMain::createAboutPanel()
{
    m_panelAbout = new QFrame(this);
    m_panelAbout->setObjectName(QStringLiteral("PanelAbout"));
    m_panelAbout->setGeometry(0, 0, 552, 225);
    m_panelAbout->setFrameShape(QFrame::NoFrame);
    m_panelAbout->setAutoFillBackground(true);
    m_aboutClickTargets.push_back(m_panelAbout);

    auto text = [this](const char* name, const QString& caption, QRect place) {
        auto* l = new QLabel(caption, m_panelAbout);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(place);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };
    m_aboutClickTargets.push_back(text(
        "LabelAboutIntro",
        QStringLiteral("Tonoclar detects and removes single noise tones in an audio file. The typical beeping noise "
                       "that can be found in some TV and even DVD productions seem to be caused from unshielded "
                       "video cables in analogous productions."),
        {8, 6, 536, 30}));

    auto* picture = new QLabel(m_panelAbout);
    picture->setObjectName(QStringLiteral("ImageSpectrum"));
    picture->setGeometry(8, 40, 220, 157);
    picture->setPixmap(spectrumPicture());
    m_aboutClickTargets.push_back(picture);

    struct Line {
        const char* name;
        const char* text;
        int top;
        int height;
    };
    const Line lines[] = {
        {"LabelAbout1", "1. Chunks (250 ms playing time) are detected as noise, if a2 > factor * (a1 + a3) / 2.", 40, 28},
        {"LabelAbout2", "2. Single noise chunks are ignored.", 70, 14},
        {"LabelAbout3", "3. Single non-noise chunks are ignored.", 86, 14},
        {"LabelAbout4",
         "4. One additional chunk for fading is added at the beginning and at the end of each noise segment.", 102, 28},
        {"LabelAbout5",
         "5. The resultfile is created from clean chunks of the source file and equalized chunks in noise segments.", 132,
         28},
    };
    for (const Line& line : lines)
        m_aboutClickTargets.push_back(text(line.name, QString::fromLatin1(line.text), {236, line.top, 308, line.height}));

    m_labelDoc = text("LabelDoc", QStringLiteral("More info can be found in the documentation."), {236, 168, 308, 14});
    m_labelDoc->setWordWrap(false);
    m_labelDoc->adjustSize();
    makeLink(m_labelDoc, QString::fromStdString(m_paths.DocPath));

    QLabel* homepageCaption = text("LabelHomepageCaption", QStringLiteral("Tonoclar Homepage:"), {236, 188, 100, 14});
    homepageCaption->setWordWrap(false);
    homepageCaption->adjustSize();
    // The project has no web page of its own yet: the manual stands in for it.
    m_labelHomepage = text("LabelHomepage", QStringLiteral("Doc/Tonoclar.html"),
                           {236 + homepageCaption->width() + 6, 188, 200, 14});
    m_labelHomepage->setWordWrap(false);
    m_labelHomepage->adjustSize();
    makeLink(m_labelHomepage, QString::fromStdString(m_paths.DocPath));

    for (QWidget* target : m_aboutClickTargets) target->installEventFilter(this);
    m_labelDoc->installEventFilter(this);
    m_labelHomepage->installEventFilter(this);
    m_panelAbout->hide();
    m_panelAbout->raise();
}

void TFormMain::createSoxPanel()
{
    m_panelSox = new QFrame(this);
    m_panelSox->setObjectName(QStringLiteral("PanelSox"));
    m_panelSox->setGeometry(0, 0, 537, 33);
    m_panelSox->setAutoFillBackground(true);
    auto* notice = new QLabel(
        QStringLiteral("SOX.EXE not found. Download sox and place the file in Tonoclar directory!"), m_panelSox);
    notice->setObjectName(QStringLiteral("LabelSox"));
    QFont bold = font();
    bold.setBold(true);
    notice->setFont(bold);
    notice->setStyleSheet(QStringLiteral("color: red;"));
    notice->setGeometry(4, 1, 529, 15);
    m_labelSoxHomepage = new QLabel(QString::fromLatin1(SoxHomepage), m_panelSox);
    m_labelSoxHomepage->setObjectName(QStringLiteral("LabelSoxHomepage"));
    m_labelSoxHomepage->setFont(bold);
    m_labelSoxHomepage->move(4, 17);
    makeLink(m_labelSoxHomepage, QString::fromLatin1(SoxHomepage));
    m_labelSoxHomepage->adjustSize();
    m_labelSoxHomepage->installEventFilter(this);
    m_panelSox->hide();
    m_panelSox->raise();
}

void TFormMain::FormCreate(const std::vector<std::string>& arguments)
{
    m_session.ChunkTable.ready = true;
    m_panelSox->move(8, 6);

    bool loaded = false;
    std::error_code ec;
    if (std::filesystem::exists(m_paths.IniPath, ec)) {
        Settings stored = currentSettings();
        try {
            loaded = readINI(stored, m_paths.IniPath);
        } catch (const std::exception& error) {
            std::cerr << "Tonoclar: " << error.what() << '\n';
        }
        if (loaded) {
            applySettings(stored);
            move(stored.WindowLeft, stored.WindowTop);
        }
    }
    if (!loaded) {
        ButtonDefaultClick();
        centreOnDesktop();
    }

    m_fileDrop->setDropControl(m_editFile);
    m_fileDrop->setEnableDrop(true);
    m_panelAbout->move(0, 0);
    setFixedSize(ClientWidth, StartHeight);
    m_editFile->setText(QString::fromLatin1(FileFieldPrompt));

    if (m_paths.findSox().empty()) {
        EnableUI(false);
        EnableCloseButton(true);
        m_panelSox->show();
        return;
    }
    if (arguments.empty() || arguments[0].empty()) return;

    // Made absolute once: the program's own file access and SoX (which runs
    // in the program folder) must see the same file.
    m_editFile->setText(QString::fromStdString(absolutePath(arguments[0])));
    bool wavOK = false;
    try {
        wavOK = WavFormatOK(m_editFile->text().toStdString(), m_session.WavInfo, *m_frontEnd);
    } catch (const std::exception& error) {
        addStatusLine(QStringLiteral("Error: ") + QString::fromStdString(error.what()));
    }
    if (!wavOK) {
        showJobArea();
        return;
    }
    setPlayingTime(QString::fromStdString(SecondsToTime(m_session.WavInfo.chunkCount / 4)));
    recogniseSwitch(arguments.size() > 1 ? arguments[1] : std::string(),
                    arguments.size() > 2 ? arguments[2] : std::string());
}

void TFormMain::centreOnDesktop()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect desktop = screen->availableGeometry();
    move(desktop.x() + (desktop.width() - width()) / 2, desktop.y() + (desktop.height() - height()) / 2);
}

bool TFormMain::jobRunning() const { return m_thread.running() || m_session.jobRunning.load(); }

Settings TFormMain::currentSettings()
{
    Settings settings;
    settings.NoiseFreq = m_comboBoxNoiseFreq->currentText().toStdString();
    for (int k = 0; k < NumericSettingCount; ++k) {
        TFloatEdit* edit = m_numericEdits[static_cast<std::size_t>(k)];
        edit->confirm();
        settings.*NumericPlaces[k].member = edit->setting();
    }
    settings.AudibilityTest = m_checkBoxAudibilityTest->isChecked();
    settings.CacheAmpl = m_checkBoxCacheAmpl->isChecked();
    settings.AddNoiseFreq = m_checkBoxAddNoiseFreq->isChecked();
    settings.KeepBackup = m_checkBoxBackup->isChecked();
    settings.WriteLogFile = m_checkBoxWriteLog->isChecked();
    settings.DeleteTmp = m_checkBoxDeleteTmp->isChecked();
    settings.WindowTop = y();
    settings.WindowLeft = x();
    return settings;
}

void TFormMain::applySettings(const Settings& settings)
{
    m_comboBoxNoiseFreq->setEditText(QString::fromStdString(settings.NoiseFreq));
    for (int k = 0; k < NumericSettingCount; ++k)
        m_numericEdits[static_cast<std::size_t>(k)]->setValue((settings.*NumericPlaces[k].member).Value());
    m_checkBoxAudibilityTest->setChecked(settings.AudibilityTest);
    m_checkBoxCacheAmpl->setChecked(settings.CacheAmpl);
    m_checkBoxAddNoiseFreq->setChecked(settings.AddNoiseFreq);
    m_checkBoxBackup->setChecked(settings.KeepBackup);
    m_checkBoxWriteLog->setChecked(settings.WriteLogFile);
    m_checkBoxDeleteTmp->setChecked(settings.DeleteTmp);
    CheckBoxAddNoiseFreqClick();
    CheckBoxAudibilityTestClick();
}

void TFormMain::EnableUI(bool enabled)
{
    auto editOf = [this](NumericSetting Settings::*member) -> QWidget* {
        for (int k = 0; k < NumericSettingCount; ++k)
            if (NumericPlaces[k].member == member) return m_numericEdits[static_cast<std::size_t>(k)];
        return nullptr;
    };
    QWidget* always[] = {
        m_buttonAnalyze,        m_buttonDeNoise,     m_buttonFile,
        m_buttonSaveSettings,   m_buttonDefault,     m_editFile,
        m_comboBoxNoiseFreq,    editOf(&Settings::CompOffset), editOf(&Settings::Bandwidth),
        editOf(&Settings::DetectGain), editOf(&Settings::Factor), editOf(&Settings::AnalysisPerc),
        m_checkBoxAddNoiseFreq, editOf(&Settings::RemBandwidth), m_checkBoxBackup,
        m_checkBoxWriteLog,     m_checkBoxDeleteTmp, m_checkBoxAudibilityTest,
    };
    for (QWidget* widget : always) widget->setEnabled(enabled);
    if (enabled) {
        CheckBoxAddNoiseFreqClick();
        CheckBoxAudibilityTestClick();
    } else {
        QWidget* dependent[] = {
            editOf(&Settings::RemOffset),
            editOf(&Settings::RemAddCount),
            editOf(&Settings::AudibilityMinFactor),
            editOf(&Settings::AudibilityMinAmplitude),
            editOf(&Settings::MinAudibleNoisePercentage),
            editOf(&Settings::MinAudibleNoiseTime),
            m_checkBoxCacheAmpl,
        };
        for (QWidget* widget : dependent) widget->setEnabled(false);
    }
    EnableCloseButton(enabled);
    m_progressBar->setVisible(!enabled);
}

void TFormMain::EnableCloseButton(bool enabled) { m_closeEnabled = enabled; }

void TFormMain::CheckBoxAddNoiseFreqClick()
{
    const bool on = m_checkBoxAddNoiseFreq->isChecked();
    for (int k = 0; k < NumericSettingCount; ++k)
        if (NumericPlaces[k].member == &Settings::RemAddCount || NumericPlaces[k].member == &Settings::RemOffset)
            m_numericEdits[static_cast<std::size_t>(k)]->setEnabled(on);
}

void TFormMain::CheckBoxAudibilityTestClick()
{
    const bool on = m_checkBoxAudibilityTest->isChecked();
    for (QLabel* label : m_labelAudibilityTest) label->setEnabled(on);
    for (int k = 0; k < NumericSettingCount; ++k)
        if (NumericPlaces[k].group == Audibility) m_numericEdits[static_cast<std::size_t>(k)]->setEnabled(on);
    m_checkBoxCacheAmpl->setEnabled(on);
    m_labelLegendeAudibleNoise->setVisible(on);
    // The map's colours follow the box.
    update(QRect(ChunkMap::FrameLeft, ChunkMap::FrameTop, ChunkMap::FrameRight - ChunkMap::FrameLeft,
                 ChunkMap::FrameBottom - ChunkMap::FrameTop));
}

void TFormMain::EditFileChange()
{
    const bool exists = isExistingFile(m_editFile->text());
    m_buttonAnalyze->setEnabled(exists);
    m_buttonDeNoise->setEnabled(exists);
}

void TFormMain::OpenWAVFile()
{
    // A job checks the file itself; its facts are not changed under it.
    if (jobRunning()) return;
    try {
        if (WavFormatOK(m_editFile->text().toStdString(), m_session.WavInfo, *m_frontEnd))
            setPlayingTime(QString::fromStdString(SecondsToTime(m_session.WavInfo.chunkCount / 4)));
    } catch (const std::exception& error) {
        showMessage(QString::fromStdString(error.what()));
    }
}

void TFormMain::setPlayingTime(const QString& text)
{
    m_labelPlayingTime->setText(text);
    m_labelPlayingTime->adjustSize();
    m_labelPlayingTime->move(ChunkMap::FrameRight - m_labelPlayingTime->width(), 264);
    m_session.playingTime = text.toStdString();
}

void TFormMain::ButtonFileClick()
{
    const QString name = DialogHooks::openFileName
                             ? DialogHooks::openFileName()
                             : QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("WAV files (*.wav)"));
    if (name.isEmpty()) return;
    m_editFile->setText(QString::fromStdString(absolutePath(name.toStdString())));
    OpenWAVFile();
}

void TFormMain::FileDropDrop()
{
    if (m_fileDrop->FileCount() == 0) return;
    m_editFile->setText(QString::fromStdString(absolutePath(m_fileDrop->Files().first().toStdString())));
    OpenWAVFile();
}

void TFormMain::ButtonDefaultClick()
{
    Settings settings = currentSettings();
    ::ButtonDefaultClick(settings);
    applySettings(settings);
}

void TFormMain::ButtonSaveSettingsClick()
{
    Settings settings = currentSettings();
    try {
        writeINI(settings, m_paths.IniPath);
    } catch (const std::exception& error) {
        showMessage(QString::fromStdString(error.what()));
    }
    setNoiseFreqText(QString::fromStdString(settings.NoiseFreq));
}

void TFormMain::ButtonAnalyzeClick() { startJob(JobKind::Analyze); }

void TFormMain::ButtonDeNoiseClick() { startJob(JobKind::DeNoise); }

void TFormMain::startJob(JobKind kind)
{
    // One job at a time: a second press during the early checks is refused.
    if (jobRunning()) return;
    const std::string source = absolutePath(m_editFile->text().toStdString());
    auto job = std::make_unique<Job>(kind, source, currentSettings(), m_session, m_paths, *m_frontEnd);
    WindowFrontEnd* frontEnd = m_frontEnd.get();
    m_thread.start(std::move(job), [frontEnd](JobOutcome outcome) { frontEnd->jobEnded(outcome); });
}

void TFormMain::jobEnded(JobOutcome outcome)
{
    // The worker has only its return left to do.
    m_thread.wait();
    // Whatever way the job ended, the window is usable again.
    if (!m_closeEnabled && !m_panelSox->isVisible()) EnableUI(true);
    if (outcome == JobOutcome::Finished || outcome == JobOutcome::Error) m_timerRunWhenFinished->start();
    emit jobDone(outcome);
}

void TFormMain::clearStatusList() { m_status->clear(); }

void TFormMain::addStatusLine(const QString& line) { m_status->appendPlainText(line); }

void TFormMain::setResultText(ResultField field, const QString& text)
{
    m_resultEdits[static_cast<std::size_t>(field)]->setText(text);
}

void TFormMain::setProgressPosition(int position) { m_progressBar->setValue(position); }

void TFormMain::requestRepaint()
{
    // Requests while one is pending fold into it.
    if (!m_timerRepaint->isActive()) m_timerRepaint->start();
}

void TFormMain::setClipIndicator(bool on)
{
    if (on) {
        m_labelClip->show();
        m_timerClipping->start();
    } else {
        m_timerClipping->stop();
        m_labelClip->hide();
    }
}

void TFormMain::showJobArea() { setFixedSize(ClientWidth, JobHeight); }

void TFormMain::setNoiseFreqText(const QString& text) { m_comboBoxNoiseFreq->setEditText(text); }

bool TFormMain::askQuestion(const QString& title, const QString& text)
{
    if (DialogHooks::question) return DialogHooks::question(title, text);
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

void TFormMain::showMessage(const QString& text)
{
    const QString title = QStringLiteral("Tonoclar");
    if (DialogHooks::message) {
        DialogHooks::message(title, text);
        return;
    }
    QMessageBox::warning(this, title, text);
}

void TFormMain::openLink(const QString& target)
{
    const QUrl url = target.startsWith(QStringLiteral("http")) ? QUrl(target) : QUrl::fromLocalFile(target);
    // A target that cannot be opened is ignored.
    if (DialogHooks::openUrl)
        DialogHooks::openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

void TFormMain::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    BoxRepaint(painter);
}

void TFormMain::BoxRepaint(QPainter& painter)
{
    if (!ChunkMap::paintable(m_session)) return;
    painter.fillRect(QRect(QPoint(ChunkMap::FrameLeft, ChunkMap::FrameTop),
                           QPoint(ChunkMap::FrameRight - 1, ChunkMap::FrameBottom - 1)),
                     Qt::black);
    for (const ChunkCell& cell : ChunkMap::cells(m_session, m_checkBoxAudibilityTest->isChecked())) {
        const ChunkRgb rgb = ChunkMap::rgb(cell.colour);
        painter.fillRect(QRect(cell.left, ChunkMap::CellTop, cell.right - cell.left, ChunkMap::CellBottom - ChunkMap::CellTop),
                         QColor(rgb.red, rgb.green, rgb.blue));
    }
}

void TFormMain::TimerRepaintTimer()
{
    // While the noise flags are rewritten the previous picture stays.
    if (!ChunkMap::paintable(m_session)) return;
    repaint(QRect(ChunkMap::FrameLeft, ChunkMap::FrameTop, ChunkMap::FrameRight - ChunkMap::FrameLeft,
                  ChunkMap::FrameBottom - ChunkMap::FrameTop));
}

void TFormMain::TimerClippingTimer() { m_labelClip->setHidden(!m_labelClip->isHidden()); }

void TFormMain::TimerRunWhenFinishedTimer()
{
    QLineEdit* audible = m_resultEdits[static_cast<std::size_t>(ResultField::Audible)];
    const QString text = audible->text();
    QColor colour = infoTipColour();
    if (text == QStringLiteral("YES!"))
        colour = QColor(255, 0, 0);
    else if (text == QStringLiteral("no"))
        colour = QColor(0, 255, 0);
    if (audible->palette().color(QPalette::Base) != colour) setBase(audible, colour);
}

void TFormMain::recogniseSwitch(const std::string& switchText, const std::string& noiseFreq)
{
    const std::optional<RunMode> mode = parseSwitch(switchText);
    if (!mode) return;
    if (*mode == RunMode::CheckDenoise) {
        m_checkBoxAudibilityTest->setChecked(true);
        CheckBoxAudibilityTestClick();
    }
    if (!noiseFreq.empty()) setNoiseFreqText(QString::fromStdString(noiseFreq));
    m_runMode = *mode;
    m_timerStartThread->start();
}

void TFormMain::TimerStartThreadTimer()
{
    m_timerStartThread->stop();
    if (m_runMode == RunMode::Denoise)
        ButtonDeNoiseClick();
    else
        ButtonAnalyzeClick();
    m_timerHalt->start();
}

void TFormMain::TimerHaltTimer()
{
    if (!m_session.JobFinished) return;
    m_timerStartThread->stop();
    m_timerHalt->stop();
    // The job's last updates are on their way to the window: let them land
    // before the result fields are read and the window is closed.
    QCoreApplication::sendPostedEvents(m_frontEnd.get());

    if (m_session.clipIndicator) {
        m_runMode = RunMode::Check;
        return;
    }
    const bool noiseFound =
        m_resultEdits[static_cast<std::size_t>(ResultField::NoiseSegments)]->text() != QStringLiteral("0");
    auto followWithDenoise = [this] {
        m_runMode = RunMode::Denoise;
        // The follow-up job clears the flag only after its early checks; the
        // halt check must not take the first job's end for its end.
        m_session.JobFinished = false;
        m_timerStartThread->start();
    };
    switch (m_runMode) {
    case RunMode::Check:
        if (noiseFound && askQuestion(QString::fromLatin1(DenoiseQuestionTitle), QString::fromLatin1(DenoiseQuestion)))
            followWithDenoise();
        break;
    case RunMode::CheckLog:
        try {
            WriteLog(m_session, currentSettings(), absolutePath(m_editFile->text().toStdString()), true);
        } catch (const std::exception& error) {
            addStatusLine(QStringLiteral("Error: ") + QString::fromStdString(error.what()));
            return;
        }
        close();
        break;
    case RunMode::CheckDenoise:
        if (noiseFound)
            followWithDenoise();
        else
            close();
        break;
    case RunMode::Denoise:
        close();
        break;
    }
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    // The close item is greyed while a job runs.
    if (!m_closeEnabled) {
        event->ignore();
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(m_paths.IniPath, ec)) {
        Settings settings = currentSettings();
        try {
            writeINI(settings, m_paths.IniPath);
        } catch (const std::exception& error) {
            // Closing is always allowed; the settings are only lost.
            std::cerr << "Tonoclar: " << error.what() << '\n';
        }
    }
    m_timerClipping->stop();
    m_timerRunWhenFinished->stop();
    m_timerRepaint->stop();
    m_timerStartThread->stop();
    m_timerHalt->stop();
    event->accept();
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == m_labelDoc || watched == m_labelHomepage || watched == m_labelSoxHomepage) {
            openLink(static_cast<QWidget*>(watched)->toolTip());
            return true;
        }
        for (QWidget* target : m_aboutClickTargets)
            if (watched == target) {
                m_panelAbout->hide();  // PanelAboutClick
                return true;
            }
    }
    return QWidget::eventFilter(watched, event);
}

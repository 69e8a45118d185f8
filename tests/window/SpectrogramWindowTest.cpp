// The spectrogram window of the real main window, under the offscreen platform.
#include "tests/window/WindowFixture.h"

#include "app/window/SpectrogramWindow.h"

#include <QComboBox>
#include <QImage>
#include <QMouseEvent>

#include <cstdlib>
#include <filesystem>

namespace window_testing {
namespace {

class SpectrogramWindowTest : public WindowFixture {
protected:
    // Runs a job from its button on `source` and waits for its end.
    void runJob(const char* button, const std::string& source)
    {
        child<QLineEdit>("EditFile")->setText(QString::fromStdString(source));
        window->OpenWAVFile();
        QSignalSpy done(window.get(), &TFormMain::jobDone);
        auto* start = child<QPushButton>(button);
        ASSERT_TRUE(start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(done.wait(120000));
        ASSERT_EQ(done.first().first().value<JobOutcome>(), JobOutcome::Finished);
    }

    SpectrogramWindow* openSpectrogram()
    {
        QTest::mouseClick(child<QPushButton>("ButtonSpectrogram"), Qt::LeftButton);
        SpectrogramWindow* spectrogram = window->spectrogramWindow();
        EXPECT_TRUE(spectrogram);
        if (spectrogram) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(spectrogram));
        }
        return spectrogram;
    }

    // The view as it paints itself, and how many pixels of a panel's plot show
    // no level (the colour of unmeasured cells).
    static QImage picture(SpectrogramWindow* spectrogram) { return spectrogram->view()->grab().toImage(); }
    static int emptyPixels(SpectrogramWindow* spectrogram, const QImage& image, SpectrogramPanel panel)
    {
        const QRect plot = spectrogram->view()->picture().plotRect(panel);
        int count = 0;
        for (int y = plot.top(); y <= plot.bottom(); y += 3)
            for (int x = plot.left(); x <= plot.right(); x += 3) count += image.pixel(x, y) == SpectrogramEmptyColour;
        return count;
    }
};

TEST_F(SpectrogramWindowTest, opensFromItsButtonAndFillsBothPanelsAfterADenoise)
{
    open();
    EXPECT_TRUE(child<QPushButton>("ButtonSpectrogram")->isEnabled());
    // Opened before any job: both panels empty; it stays open while jobs run.
    SpectrogramWindow* spectrogram = openSpectrogram();
    ASSERT_TRUE(spectrogram);
    EXPECT_EQ(spectrogram->windowTitle(), "Tonoclar Spectrogram");
    EXPECT_NE(spectrogram->minimumSize(), spectrogram->maximumSize()) << "resizable";
    QImage image = picture(spectrogram);
    EXPECT_GT(emptyPixels(spectrogram, image, SpectrogramPanel::Before), 1000);

    runJob("ButtonAnalyze", wav("film.wav", 60, {{20, 39}}));
    // An analyze job measures a share of the chunks; After says "no denoise".
    QTRY_VERIFY(window->spectrograms() && !window->spectrograms()->denoised);
    image = picture(spectrogram);
    EXPECT_GT(emptyPixels(spectrogram, image, SpectrogramPanel::After), 1000);

    EXPECT_TRUE(spectrogram->readout()->text().isEmpty());
    runJob("ButtonDeNoise", files.file("film.wav"));
    ASSERT_TRUE(window->spectrograms() && window->spectrograms()->denoised);
    EXPECT_EQ(window->spectrograms()->before.filledColumns(), window->session().WavInfo.chunkCount.load());
    spectrogram->resize(900, 640);
    QTRY_COMPARE(spectrogram->view()->picture().size(), spectrogram->view()->size());
    image = picture(spectrogram);
    EXPECT_EQ(emptyPixels(spectrogram, image, SpectrogramPanel::Before), 0);
    EXPECT_EQ(emptyPixels(spectrogram, image, SpectrogramPanel::After), 0);

    // The mouse over the whistle in "Before" reads its time, frequency and level.
    const QRect before = spectrogram->view()->picture().plotRect(SpectrogramPanel::Before);
    const Spectrogram& data = window->spectrograms()->before;
    const int y = before.bottom() - static_cast<int>((data.rowOf(15750.0) + 0.5) * before.height() / data.rows());
    const QPoint point(before.left() + static_cast<int>(30.5 * before.width() / data.chunkCount()), y);
    QMouseEvent move(QEvent::MouseMove, point, spectrogram->view()->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(spectrogram->view(), &move);
    const QString readout = spectrogram->readout()->text().trimmed();
    EXPECT_TRUE(readout.startsWith("Before  0:07.500  157")) << readout.toStdString();
    EXPECT_TRUE(readout.endsWith(" dBFS")) << readout.toStdString();

    // The README's picture: TONOCLAR_SPECTROGRAM_SCREENSHOT=OUT.png, and with
    // TONOCLAR_SPECTROGRAM_SAMPLE=WAV after a denoise of a copy of that file
    // (scripts/demo's sample, whose whistle is at 15625 Hz).
    if (const char* target = std::getenv("TONOCLAR_SPECTROGRAM_SCREENSHOT")) {
        if (const char* sample = std::getenv("TONOCLAR_SPECTROGRAM_SAMPLE")) {
            const std::string copy = files.file("sample.wav");
            std::filesystem::copy_file(sample, copy);
            child<QComboBox>("ComboBoxNoiseFreq")->setEditText("15625");
            runJob("ButtonDeNoise", copy);
        }
        spectrogram->resize(1000, 700);
        QTRY_COMPARE(spectrogram->view()->picture().size(), spectrogram->view()->size());
        // The mouse on the whistle half a minute in.
        const QRect plot = spectrogram->view()->picture().plotRect(SpectrogramPanel::Before);
        const Spectrogram& shown = window->spectrograms()->before;
        const QPoint on(plot.left() + static_cast<int>(120.5 * plot.width() / shown.chunkCount()),
                        plot.bottom() - static_cast<int>((shown.rowOf(15625.0) + 0.5) * plot.height() / shown.rows()));
        QMouseEvent over(QEvent::MouseMove, on, spectrogram->view()->mapToGlobal(on), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(spectrogram->view(), &over);
        EXPECT_TRUE(spectrogram->grab().save(QString::fromLocal8Bit(target)));
    }
}

}  // namespace
}  // namespace window_testing

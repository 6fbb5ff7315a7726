#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>

#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/large_pages.h"
#include "foundations/tick_count.h"
#include "support/support_wait.h"

TEST(Startup, SingletonsAreNullBeforeTheMainWindowCreatesThem)
{
    EXPECT_EQ(GlobalViewer::Log, nullptr);
    EXPECT_EQ(GlobalViewer::IconLib, nullptr);
    EXPECT_EQ(GlobalViewer::ContextManager, nullptr);
    EXPECT_EQ(GlobalViewer::ConnectionManager, nullptr);
    EXPECT_EQ(GlobalViewer::ServerConnectContext, nullptr);
    EXPECT_EQ(GlobalViewer::AppMainForm, nullptr);
    EXPECT_TRUE(GlobalViewer::ConfigPath.isEmpty());
}

TEST(Startup, CompiledTranslationReplacesTheFormTexts)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/qor/viewer_qor_en.qm")));
    EXPECT_EQ(translator.translate("MainWindow", "About Brelvox"), QStringLiteral("About QOR"));
    EXPECT_EQ(translator.translate("MainWindow", "About Brelvox..."),
              QStringLiteral("About QOR..."));
    EXPECT_EQ(translator.translate("MainWindow", "MainWindow"), QStringLiteral("QOR Viewer"));
    EXPECT_EQ(translator.translate("TRemoteScreenForm", "MainWindow"),
              QStringLiteral("QOR Viewer"));
    EXPECT_EQ(translator.translate("TAboutForm", "About Brelvox: Viewer"),
              QStringLiteral("About QOR: Viewer"));
    EXPECT_TRUE(translator.translate("MainWindow", "Something else").isEmpty());
}

TEST(Startup, OverridableSettingsFallBackToTheirDefaults)
{
    qunsetenv(GlobalConst::IdServerVariable);
    EXPECT_EQ(GlobalConst::idServerAddress(), QStringLiteral("id.qor.example"));
    qputenv(GlobalConst::IdServerVariable, "127.0.0.1");
    EXPECT_EQ(GlobalConst::idServerAddress(), QStringLiteral("127.0.0.1"));
    qunsetenv(GlobalConst::IdServerVariable);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(GlobalConst::SimpleCryptKey)).size(), 32);
    EXPECT_EQ(QString::fromLatin1(GlobalConst::R_AUTH_TEST_PHRASE).size(), 13);
}

TEST(Startup, LargePageTunableJoinsWhatTheEnvironmentSetsAndNeverOverridesIt)
{
    struct Case
    {
        const char* current;
        const char* wanted;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.tcache_count=0", "glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1"},
        // The operator's own choice stands, off as well as on.
        {"glibc.malloc.hugetlb=0", ""},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", ""},
    };
    for (const Case& c : cases) {
        char buffer[256];
        EXPECT_STREQ(TLargePages::tunablesWith(c.current, buffer, sizeof buffer), c.wanted)
            << (c.current ? c.current : "(unset)");
    }
    // A value that does not fit is not cut short: the program then starts as it is.
    const QByteArray longValue(300, 'x');
    char small[256];
    EXPECT_STREQ(TLargePages::tunablesWith(longValue.constData(), small, sizeof small), "");
}

// The real program starts itself once more with the tunable set, under the same
// process id, and goes on running.
TEST(Startup, TheProgramRunsWithTheLargePageTunableInItsEnvironment)
{
    const QString viewer = QDir(qEnvironmentVariable("QOR_BUILD_DIR")).filePath("qor-viewer");
    ASSERT_TRUE(QFile::exists(viewer)) << viewer.toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    environment.remove(QString::fromLatin1(TLargePages::RestartedVariable));
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(name), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(viewer, QStringList());
    ASSERT_TRUE(process.waitForStarted(10000));
    QFile environ(QStringLiteral("/proc/%1/environ").arg(process.processId()));
    QList<QByteArray> variables;
    // The first start's environment lasts until it has started itself again.
    const bool restarted = processEventsUntil(
        [&]() {
            if (!environ.open(QIODevice::ReadOnly))
                return false;
            variables = environ.readAll().split('\0');
            environ.close();
            return variables.contains("GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
        },
        30000);
    const bool running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(10000);
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(running) << process.readAllStandardError().toStdString();
}

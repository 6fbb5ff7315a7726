#include <gtest/gtest.h>

#include <QFile>
#include <QTranslator>

#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/tick_count.h"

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

/*
 * Checks the compiled English translation and its source file against one fixed table of
 * replacements. The translation must show each replaced text and leave other texts untranslated.
 * The `.ts` source must list exactly the table's entries, with none unfinished or obsolete. Every
 * translatable form text that names the product must translate to a text without that name, and
 * the code files must not contain the name at all. The source tests find their files through the
 * `QOR_SOURCE_DIR` environment variable.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QTranslator>

#include <iterator>

namespace {

// `context` is the form's class name, `source` is the text as the form has it, and `shown` is what
// the translation must give in its place.
struct Replacement
{
    const char* context;
    const char* source;
    const char* shown;
};

// Every text the compiled-in translation replaces; every other text stays as
// the forms have it.
const Replacement Replacements[] = {
    {"MainWindow", "About Brelvox", "About QOR"},
    {"MainWindow", "About Brelvox...", "About QOR..."},
    {"MainWindow", "MainWindow", "QOR Viewer"},
    {"TRemoteScreenForm", "MainWindow", "QOR Viewer"},
    {"TConnectionPropertiesForm", "Brelvox security", "QOR security"},
    {"TAboutForm", "About Brelvox: Viewer", "About QOR: Viewer"},
    {"TAboutForm", "<h1>Brelvox - Viewer</h1>", "<h1>QOR - Viewer</h1>"},
    {"TAboutForm",
     "<html><head/><body><p>All components of the Viewer module.<br/>"
     "Copyright &copy; Brelvox. All rights reserved.</p></body></html>",
     "<html><head/><body><p>All components of the Viewer module.<br/>"
     "Copyright &copy; QOR. All rights reserved.</p></body></html>"},
    {"TAboutForm",
     "<html><head/><body><p>Web site: "
     "<a href=\"https://www.brelvox.example\">www.brelvox.example</a></p></body></html>",
     "<html><head/><body><p>Web site: "
     "<a href=\"https://www.qor.example\">www.qor.example</a></p></body></html>"},
};

} // namespace

TEST(Translation, CompiledTranslationShowsEveryReplacement)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/qor/viewer_qor_en.qm")));
    // Each entry is looked up in its own context; the same source text can map differently in
    // another context, or not at all.
    for (const Replacement& r : Replacements) {
        SCOPED_TRACE(std::string(r.context) + " / " + r.source);
        EXPECT_EQ(translator.translate(r.context, r.source), QString::fromUtf8(r.shown));
    }
    // Texts of other forms and other texts of these forms are left alone.
    EXPECT_TRUE(translator.translate("TAboutForm", "MainWindow").isEmpty());
    EXPECT_TRUE(translator.translate("TAboutForm", "License agreement...").isEmpty());
    EXPECT_TRUE(translator.translate("TAboutForm", "Feedback").isEmpty());
    EXPECT_TRUE(translator.translate("TAuthForm", "About Brelvox").isEmpty());
}

// The source file holds exactly the replacements above, nothing more: a
// translated text elsewhere would silently change a form.
TEST(Translation, SourceFileHoldsExactlyTheReplacements)
{
    QFile file(qEnvironmentVariable("QOR_SOURCE_DIR") +
               QStringLiteral("/resources/i18n/viewer_qor_en.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(&file));

    // One pair of context name and source text for each message in the file, duplicates included.
    QList<QPair<QString, QString>> found;
    const QDomNodeList contexts =
        doc.documentElement().elementsByTagName(QStringLiteral("context"));
    for (int i = 0; i < contexts.size(); ++i) {
        const QDomElement context = contexts.at(i).toElement();
        const QString name = context.firstChildElement(QStringLiteral("name")).text();
        for (QDomElement m = context.firstChildElement(QStringLiteral("message")); !m.isNull();
             m = m.nextSiblingElement(QStringLiteral("message"))) {
            found.append({name, m.firstChildElement(QStringLiteral("source")).text()});
            // An unfinished or obsolete entry would not be compiled in.
            EXPECT_FALSE(m.firstChildElement(QStringLiteral("translation")).hasAttribute("type"))
                << m.firstChildElement(QStringLiteral("source")).text().toStdString();
        }
    }
    // All nine table entries are distinct, so an equal count plus every entry being present means
    // the file holds the table and nothing else.
    ASSERT_EQ(found.size(), int(std::size(Replacements)));
    for (const Replacement& r : Replacements)
        EXPECT_TRUE(found.contains({QString::fromLatin1(r.context), QString::fromUtf8(r.source)}))
            << r.context << " / " << r.source;
}

// Every text of a form that names the product shows the product's English name: the
// forms' source texts say "Brelvox", which an operator never sees.
TEST(Translation, EveryFormTextNamingTheProductIsTranslated)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/qor/viewer_qor_en.qm")));
    const QString sources = qEnvironmentVariable("QOR_SOURCE_DIR") + QStringLiteral("/src");
    int forms = 0;
    int naming = 0;
    // Walks every `.ui` file below the source folder, subfolders included.
    QDirIterator it(sources, {QStringLiteral("*.ui")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(&file)) << file.fileName().toStdString();
        ++forms;
        // The form's class element is the context that `uic` uses for its texts, so it is the
        // context to look up in.
        const QString context = doc.documentElement().firstChildElement("class").text();
        const QDomNodeList strings = doc.elementsByTagName(QStringLiteral("string"));
        for (int i = 0; i < strings.size(); ++i) {
            const QDomElement text = strings.at(i).toElement();
            // Texts marked notr are never translated and are skipped. The match ignores case, so
            // any spelling of the name counts.
            if (text.attribute("notr") == "true" ||
                !text.text().contains("brelvox", Qt::CaseInsensitive))
                continue;
            ++naming;
            // An empty result means no entry exists, and the operator would see the source text.
            const QString shown = translator.translate(context.toUtf8(), text.text().toUtf8());
            EXPECT_FALSE(shown.isEmpty())
                << context.toStdString() << " / " << text.text().toStdString();
            EXPECT_FALSE(shown.contains("brelvox", Qt::CaseInsensitive)) << shown.toStdString();
        }
    }
    // These lower bounds catch a wrong or empty source folder, which would otherwise pass with
    // nothing checked.
    EXPECT_GT(forms, 10);
    EXPECT_GT(naming, 0);
    // Texts in the code would escape this check; there are none.
    QDirIterator code(sources, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (code.hasNext()) {
        QFile file(code.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        // Unlike the form check, this match is case-sensitive and covers the whole file, comments
        // included.
        EXPECT_FALSE(file.readAll().contains("Brelvox")) << file.fileName().toStdString();
    }
}

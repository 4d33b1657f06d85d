/*
 * Checks how discarded photos and their XMP sidecars are turned into trash groups, using real
 * files because sidecars are found on disk. Each check writes the photos and extra files into a
 * scratch folder, builds the groups and flattens them to relative names, so that the expected
 * result can be written as plain lists. Later tests cover links and folders that merely look like
 * sidecars, the uniqueness of paths and ids, and the stored JSON form of a group.
 */
#include "support/StoredJson.h"
#include "execution/trash/TrashGroupPlanner.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <unistd.h>

using namespace tavelin;

namespace {

constexpr auto del = PhotoDecision::del;
constexpr auto keep = PhotoDecision::keep;
constexpr auto maybe = PhotoDecision::maybe;

struct Photo {
    const char* relativePath;
    // No value stands for a photo nobody has decided on yet.
    std::optional<PhotoDecision> decision;
    std::optional<PhotoFormatGroup> format = std::nullopt;  // default: from the extension
};

// A group as members' relative names, and "!" + the validation error when there is one.
using Described = QStringList;

// The comparison is exact, so `expected` fixes the order of the groups as well as the order of the
// members inside each one.
struct Case {
    const char* name;
    QStringList files;  // beside the photos (sidecars, links, folders are made below)
    std::vector<Photo> photos;
    std::vector<Described> expected;
};

// Writes every photo to disk and builds the matching item. Kept and undecided photos are written
// and passed on too, since a kept RAW changes where a sidecar goes.
QList<PhotoItem> itemsFor(const test::ScratchDir& dir, const std::vector<Photo>& photos)
{
    QList<PhotoItem> items;
    for (const Photo& photo : photos) {
        PhotoItem item;
        item.relativePath = QString::fromUtf8(photo.relativePath);
        item.sourceURL = dir.write(item.relativePath, "photo");
        // The file content is the same dummy text for all photos, so the format can only come from
        // the name or from the row's explicit value.
        item.formatGroup = photo.format.value_or(PhotoFormat::classify(item.relativePath));
        item.decision = photo.decision;
        items.append(item);
    }
    return items;
}

// Turns groups into comparable lists and, along the way, checks that each member lies inside the
// scratch folder and is shown by its bare file name. These are EXPECTs, so a wrong member is
// reported and the list is still completed.
std::vector<Described> describe(const test::ScratchDir& dir, const QList<TrashGroup>& groups)
{
    std::vector<Described> described;
    for (const TrashGroup& group : groups) {
        Described members;
        for (const TrashSourceItem& member : group.members) {
            EXPECT_TRUE(member.sourceURL.startsWith(dir.path() + QLatin1Char('/')));
            EXPECT_EQ(member.displayName, member.sourceURL.mid(member.sourceURL.lastIndexOf(QLatin1Char('/')) + 1));
            // Cuts the folder path and the slash after it, leaving for example "Sommer/x.JPG".
            members.append(member.sourceURL.mid(dir.path().size() + 1));
        }
        // The error goes last with a "!" in front, so a group with two sidecars reads as the photo
        // followed by the message, and neither sidecar appears as a member.
        if (group.validationError)
            members.append(QStringLiteral("!") + *group.validationError);
        described.push_back(members);
    }
    return described;
}

}  // namespace

TEST(TrashGroupPlanner, GroupsPairsSinglesAndSidecars)
{
    // The rows expect a pair only where one discarded JPEG meets one discarded RAW of the same
    // name; two JPEGs and a RAW give three single groups. A sidecar follows the RAW and stays
    // behind if the RAW is kept. Some rows need a case-sensitive file system, since IMG_4.xmp and
    // IMG_4.XMP must be two files. The accented literals are split before the "e" because a hex
    // escape would otherwise swallow it as another digit.
    const Case cases[] = {
        {"discarded pair with its sidecar", {"IMG_1.xmp"}, {{"IMG_1.JPG", del}, {"IMG_1.CR2", del}},
         {{"IMG_1.JPG", "IMG_1.CR2", "IMG_1.xmp"}}},
        {"pair listed RAW first still gives JPEG first", {}, {{"IMG_1.CR2", del}, {"IMG_1.JPG", del}},
         {{"IMG_1.JPG", "IMG_1.CR2"}}},
        {"only the JPEG discarded: the sidecar stays with the kept RAW", {"IMG_1.xmp"},
         {{"IMG_1.JPG", del}, {"IMG_1.CR2", keep}}, {{"IMG_1.JPG"}}},
        {"only the RAW discarded takes the sidecar", {"IMG_1.xmp"}, {{"IMG_1.JPG", maybe}, {"IMG_1.CR2", del}},
         {{"IMG_1.CR2", "IMG_1.xmp"}}},
        {"JPEG without any RAW takes the sidecar", {"IMG_2.xmp"}, {{"IMG_2.jpg", del}}, {{"IMG_2.jpg", "IMG_2.xmp"}}},
        {"two JPEGs and one RAW: three singles, only the RAW takes the sidecar", {"IMG_3.xmp"},
         {{"IMG_3.jpg", del}, {"IMG_3.jpeg", del}, {"IMG_3.CR2", del}},
         {{"IMG_3.CR2", "IMG_3.xmp"}, {"IMG_3.jpeg"}, {"IMG_3.jpg"}}},
        {"two JPEGs without RAW: the sidecar goes with the first group only", {"IMG_7.xmp"},
         {{"IMG_7.jpg", del}, {"IMG_7.jpeg", del}}, {{"IMG_7.jpeg", "IMG_7.xmp"}, {"IMG_7.jpg"}}},
        {"two sidecars differing in case", {"IMG_4.xmp", "IMG_4.XMP"}, {{"IMG_4.CR2", del}},
         {{"IMG_4.CR2", "!Mehrere XMP-Sidecars für IMG_4.CR2"}}},
        {"sidecar name with the photo's extension is no match", {"IMG_5.CR2.xmp"}, {{"IMG_5.CR2", del}}, {{"IMG_5.CR2"}}},
        {"hidden sidecar is not listed", {".IMG_5.xmp"}, {{"IMG_5.CR2", del}}, {{"IMG_5.CR2"}}},
        {"sidecar name differs in case and extension case", {"img_8.XmP"}, {{"IMG_8.NEF", del}}, {{"IMG_8.NEF", "img_8.XmP"}}},
        {"names differing in composed and decomposed accents pair and share a sidecar",
         {"Sommer/Gr\xc3\xbc\xc3\x9f" "e.xmp"},
         {{"Sommer/Gru\xcc\x88\xc3\x9f" "e.JPG", del}, {"Sommer/Gr\xc3\xbc\xc3\x9f" "e.ARW", del}},
         {{"Sommer/Gru\xcc\x88\xc3\x9f" "e.JPG", "Sommer/Gr\xc3\xbc\xc3\x9f" "e.ARW", "Sommer/Gr\xc3\xbc\xc3\x9f" "e.xmp"}}},
        {"folders differing only in case pair", {}, {{"Tag 1/IMG_9.JPG", del}, {"tag 1/IMG_9.CR3", del}},
         {{"Tag 1/IMG_9.JPG", "tag 1/IMG_9.CR3"}}},
        {"other folders never pair", {}, {{"A/IMG_9.JPG", del}, {"B/IMG_9.CR3", del}}, {{"A/IMG_9.JPG"}, {"B/IMG_9.CR3"}}},
        {"kept and undecided photos form no groups", {"IMG_6.xmp"},
         {{"IMG_6.JPG", keep}, {"IMG_6.CR2", maybe}, {"IMG_10.JPG", std::nullopt}}, {}},
        {"groups follow name order with numbers by value", {},
         {{"IMG_10.JPG", del}, {"IMG_9.JPG", del}, {"img_2.JPG", del}},
         {{"img_2.JPG"}, {"IMG_9.JPG"}, {"IMG_10.JPG"}}},
        {"an other-format photo sorted before its pair stays alone and the pair still forms", {},
         {{"IMG_1.JPG", del}, {"IMG_1.CR2", del}, {"IMG_1.BMP", del, PhotoFormatGroup::other}},
         {{"IMG_1.BMP"}, {"IMG_1.JPG", "IMG_1.CR2"}}},
        {"an other-format photo sorted after its pair does not repeat the pair", {},
         {{"IMG_1.JPG", del}, {"IMG_1.CR2", del}, {"IMG_1.TIF", del, PhotoFormatGroup::other}},
         {{"IMG_1.JPG", "IMG_1.CR2"}, {"IMG_1.TIF"}}},
    };
    for (const Case& c : cases) {
        // A new folder per row matters: the IMG_1.xmp of the first row would otherwise join the
        // pair of the second, which expects no sidecar.
        test::ScratchDir dir;
        for (const QString& file : c.files)
            dir.write(file, "sidecar");
        const QList<PhotoItem> items = itemsFor(dir, c.photos);
        // EXPECT lets the remaining rows run after a mismatch, and the name tells which row
        // failed.
        EXPECT_EQ(describe(dir, TrashGroupPlanner::build(items)), c.expected) << c.name;
    }
}

TEST(TrashGroupPlanner, OnlyRegularFilesAreSidecarsAndNoPathIsPlannedTwice)
{
    test::ScratchDir dir;
    dir.write(QStringLiteral("elsewhere.xmp"), "x");
    // The target exists and is a regular file, so the link can be turned down only for being a
    // link, not for dangling.
    ASSERT_EQ(::symlink("elsewhere.xmp", QFile::encodeName(dir.file(QStringLiteral("IMG_6.xmp"))).constData()), 0);
    // A folder with a perfectly matching sidecar name must not be taken along with IMG_7.CR2.
    dir.mkdir(QStringLiteral("IMG_7.xmp"));
    dir.write(QStringLiteral("IMG_8.xmp"), "x");
    // The three IMG_8 photos are all JPEGs without a RAW, so each could claim IMG_8.xmp; only the
    // first group in name order may have it.
    const QList<PhotoItem> items = itemsFor(dir, {{"IMG_6.CR2", del},
                                                  {"IMG_7.CR2", del},
                                                  {"IMG_8.jpg", del},
                                                  {"IMG_8.jpeg", del},
                                                  {"IMG_8.JPE", del},
                                                  {"IMG_11.JPG", del},
                                                  {"IMG_11.CR2", del}});
    const QList<TrashGroup> groups = TrashGroupPlanner::build(items);
    // IMG_8.JPE sorts ahead of .jpeg and .jpg and so gets the sidecar. IMG_11 comes last because
    // numbers are compared by value, not digit by digit.
    EXPECT_EQ(describe(dir, groups), (std::vector<Described>{{"IMG_6.CR2"}, {"IMG_7.CR2"}, {"IMG_8.JPE", "IMG_8.xmp"},
                                                             {"IMG_8.jpeg"}, {"IMG_8.jpg"}, {"IMG_11.JPG", "IMG_11.CR2"}}));

    // Collected over all groups, so a file planned in two different groups is caught as well as
    // one listed twice in the same group.
    QSet<QString> paths;
    QSet<QUuid> ids;
    for (const TrashGroup& group : groups) {
        ids.insert(group.id);
        for (const TrashSourceItem& member : group.members) {
            EXPECT_FALSE(paths.contains(member.sourceURL)) << member.sourceURL.toStdString();
            paths.insert(member.sourceURL);
        }
    }
    // A set drops duplicates: if two of the six groups shared an id, it would hold only five.
    EXPECT_EQ(ids.size(), groups.size());
    // Every call gives new ids.
    const QList<TrashGroup> again = TrashGroupPlanner::build(items);
    for (const TrashGroup& group : again)
        EXPECT_FALSE(ids.contains(group.id));
    EXPECT_TRUE(TrashGroupPlanner::build({}).isEmpty());
}

// Pins the exact stored text, then checks that reading it gives back an equal group. A change that
// breaks the text comparison would also change how groups are written to disk.
TEST(TrashGroupPlanner, GroupsRoundTripThroughJson)
{
    TrashGroup group;
    // A fixed id keeps the expected text constant; it goes in as lower case and is stored in upper
    // case.
    group.id = QUuid::fromString(QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e"));
    group.members = {{QStringLiteral("/Fotos/Tag 1/IMG_1.JPG"), QStringLiteral("IMG_1.JPG")},
                     {QStringLiteral("/Fotos/Tag 1/IMG_1.CR2"), QStringLiteral("IMG_1.CR2")}};
    const QByteArray bytes = test::storedBytes(group);
    const std::string text = bytes.toStdString();
    // Keys come out in alphabetical order, paths as file URLs with the space as %20 and slashes
    // escaped. An unset validation error leaves no key at all, not a null.
    EXPECT_EQ(text, "{\"id\":\"6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E\",\"members\":[{\"displayName\":\"IMG_1.JPG\","
                    "\"sourceURL\":\"file:\\/\\/\\/Fotos\\/Tag%201\\/IMG_1.JPG\"},{\"displayName\":\"IMG_1.CR2\","
                    "\"sourceURL\":\"file:\\/\\/\\/Fotos\\/Tag%201\\/IMG_1.CR2\"}]}");
    EXPECT_EQ(TrashGroup::read(Json::parse(text)), group);

    // The second trip covers the optional error and its non-ASCII letter; here only equality
    // counts, not the exact text.
    group.validationError = QStringLiteral("Mehrere XMP-Sidecars für IMG_1.CR2");
    EXPECT_EQ(test::readStoredValue<TrashGroup>(test::storedBytes(group)), group);
}

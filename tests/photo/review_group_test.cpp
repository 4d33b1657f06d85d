/*
 * Checks how ReviewGroup::build turns a list of photos into motifs, where a JPEG and a RAW of the
 * same shot may share one. The helpers build the photos from relative paths and write the
 * resulting groups back as short strings, so each case compares plain lists. Group order and
 * member order both count in that comparison.
 */
#include "photo/PhotoModel.h"

#include <gtest/gtest.h>

using namespace tavelin;

namespace {

PhotoItem photo(const QString& relative)
{
    PhotoItem p;
    // motifs() strips this prefix by its length of 5, so the two must change together.
    p.sourceURL = QStringLiteral("/src/") + relative;
    p.relativePath = relative;
    p.formatGroup = PhotoFormat::classify(relative);
    return p;
}

QList<PhotoItem> photos(const QStringList& relatives)
{
    QList<PhotoItem> list;
    for (const QString& r : relatives)
        list.append(photo(r));
    return list;
}

// Each motif written as its members joined by "+".
QStringList motifs(const QList<ReviewGroup>& groups)
{
    QStringList out;
    for (const ReviewGroup& g : groups) {
        QStringList members;
        // Cuts "/src/IMG_1.JPG" back to "IMG_1.JPG".
        for (const QString& m : g.memberURLs)
            members.append(m.mid(5));
        out.append(members.join('+'));
    }
    return out;
}

}  // namespace

// A pair needs exactly one JPEG and one RAW with the same folder and the same name without its
// last extension; letter case and Unicode composition are ignored. A second JPEG or RAW leaves all
// of them single. The pair stands where its first file stood but lists the JPEG first: CR2, JPG,
// then another JPG gives "IMG_1.JPG+IMG_1.CR2" followed by "IMG_2.JPG".
TEST(ReviewGrouping, PairsOnlyWithoutDoubt)
{
    struct Case {
        const char* what;
        QStringList input;
        // Only "both" joins files; the JPEG choice and an empty optional keep each file as its own
        // motif.
        std::optional<FormatReviewChoice> choice;
        QStringList expected;
    };
    const Case cases[] = {
        {"pair at first file, JPEG first", {"IMG_1.CR2", "IMG_1.JPG", "IMG_2.JPG"}, FormatReviewChoice::both,
         {"IMG_1.JPG+IMG_1.CR2", "IMG_2.JPG"}},
        {"two JPEGs, one RAW", {"IMG_1.JPG", "IMG_1.jpeg", "IMG_1.CR2"}, FormatReviewChoice::both,
         {"IMG_1.JPG", "IMG_1.jpeg", "IMG_1.CR2"}},
        {"one JPEG, two RAWs", {"IMG_1.JPG", "IMG_1.CR2", "IMG_1.DNG"}, FormatReviewChoice::both,
         {"IMG_1.JPG", "IMG_1.CR2", "IMG_1.DNG"}},
        {"case differs", {"img_1.jpg", "IMG_1.CR2"}, FormatReviewChoice::both, {"img_1.jpg+IMG_1.CR2"}},
        {"folder case differs", {"Tag/a.jpg", "TAG/a.nef"}, FormatReviewChoice::both, {"Tag/a.jpg+TAG/a.nef"}},
        {"composed JPEG, decomposed RAW", {"M\u00FCller/\u00C4.jpg", "Mu\u0308ller/A\u0308.CR2"}, FormatReviewChoice::both,
         {"M\u00FCller/\u00C4.jpg+Mu\u0308ller/A\u0308.CR2"}},
        {"different folders", {"a/IMG_1.JPG", "b/IMG_1.CR2"}, FormatReviewChoice::both, {"a/IMG_1.JPG", "b/IMG_1.CR2"}},
        {"dotted folder, a name without extension", {"Tag.1/IMG_1.JPG", "TAG.1/img_1.cr2", "Tag.1/IMG_1"},
         FormatReviewChoice::both, {"Tag.1/IMG_1.JPG+TAG.1/img_1.cr2", "Tag.1/IMG_1"}},
        {"another type ahead of a pair keeps its own motif", {"IMG_1.HEIC", "IMG_1.JPG", "IMG_1.CR2"},
         FormatReviewChoice::both, {"IMG_1.HEIC", "IMG_1.JPG+IMG_1.CR2"}},
        {"only the last extension goes", {"IMG_1.edit.JPG", "IMG_1.CR2", "IMG_1.edit.CR2"}, FormatReviewChoice::both,
         {"IMG_1.edit.JPG+IMG_1.edit.CR2", "IMG_1.CR2"}},
        {"a sign that composes to a plain letter", {"\u212A/IMG_1.JPG", "k/IMG_1.CR2"}, FormatReviewChoice::both,
         {"\u212A/IMG_1.JPG+k/IMG_1.CR2"}},
        {"other never pairs", {"IMG_1.JPG", "IMG_1.HEIC"}, FormatReviewChoice::both, {"IMG_1.JPG", "IMG_1.HEIC"}},
        {"lone files", {"IMG_7.CR3", "IMG_8.JPG"}, FormatReviewChoice::both, {"IMG_7.CR3", "IMG_8.JPG"}},
        {"jpeg choice pairs nothing", {"IMG_1.CR2", "IMG_1.JPG"}, FormatReviewChoice::jpeg, {"IMG_1.CR2", "IMG_1.JPG"}},
        {"no choice pairs nothing", {"IMG_1.CR2", "IMG_1.JPG"}, std::nullopt, {"IMG_1.CR2", "IMG_1.JPG"}},
        {"empty", {}, FormatReviewChoice::both, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(motifs(ReviewGroup::build(photos(c.input), c.choice)), c.expected) << c.what;
}

TEST(ReviewGrouping, IdentitiesAndPreview)
{
    const auto groups = ReviewGroup::build(photos({"IMG_1.CR2", "IMG_1.JPG", "IMG_2.JPG"}), FormatReviewChoice::both);
    // Stops the test on a wrong count, before groups[1] is accessed.
    ASSERT_EQ(groups.size(), 2);
    // Sorted by plain code order: the CR2 path comes first, members still list the JPEG first.
    EXPECT_EQ(groups[0].id, "/src/IMG_1.CR2|/src/IMG_1.JPG");
    // The preview follows the JPEG, although the CR2 came first in the input and leads the id.
    EXPECT_EQ(groups[0].previewURL, "/src/IMG_1.JPG");
    // A lone file's id is simply its path, with no separator.
    EXPECT_EQ(groups[1].id, "/src/IMG_2.JPG");
    EXPECT_EQ(groups[1].memberURLs, QStringList{"/src/IMG_2.JPG"});
    EXPECT_EQ(groups[1].previewURL, "/src/IMG_2.JPG");
}

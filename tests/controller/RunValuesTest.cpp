// The trash transaction as the confirmation screen reads it: through the meta-object, as QML does.
#include "controller/RunValues.h"

#include <gtest/gtest.h>

#include <QMetaProperty>

using namespace tavelin;

namespace {

// Reads a property by name from a gadget's static meta-object, so a property that is renamed or no
// longer declared fails here at run time.
template <typename Gadget>
QVariant read(const Gadget& gadget, const char* name)
{
    const QMetaObject& meta = Gadget::staticMetaObject;
    const int index = meta.indexOfProperty(name);
    // indexOfProperty gives -1 for an unknown name. Without this failure the invalid QVariant
    // would turn into false or an empty string, and an expectation such as isRemovable being false
    // would pass by accident.
    if (index < 0) {
        ADD_FAILURE() << "no property " << name;
        return {};
    }
    return meta.property(index).readOnGadget(&gadget);
}

}  // namespace

TEST(RunValuesTest, TrashPreparationListsItsSourceVolumesInOrder)
{
    TrashPreparation preparation;
    preparation.sourceVolumes = {{"1111-AAAA", "Karte", "exfat", true, true}, {"/srv/fotos", "Archiv", "nfs4", false, false}};
    const QVariantList volumes = read(TrashPreparationValue(preparation), "sourceVolumes").toList();
    // Must stop the test, since the loop below indexes both volumes.
    ASSERT_EQ(volumes.size(), 2);
    struct Expected {
        const char* id;
        const char* name;
        bool removable;
        QString description;
    };
    const Expected expected[] = {{"1111-AAAA", "Karte", true, QStringLiteral("exfat · lokal · entfernbar")},
                                 {"/srv/fotos", "Archiv", false, QStringLiteral("nfs4 · Netzwerk")}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // value() would hand back a default-constructed volume for another type, so the type is
        // checked first.
        ASSERT_TRUE(volumes[i].canConvert<SourceVolumeValue>());
        const SourceVolumeValue volume = volumes[i].value<SourceVolumeValue>();
        EXPECT_EQ(read(volume, "id").toString(), expected[i].id);
        EXPECT_EQ(read(volume, "name").toString(), expected[i].name);
        EXPECT_EQ(read(volume, "isRemovable").toBool(), expected[i].removable);
        EXPECT_EQ(read(volume, "description").toString(), expected[i].description);
    }
    // A transaction without volumes reads as an empty list.
    EXPECT_TRUE(read(TrashPreparationValue(TrashPreparation()), "sourceVolumes").toList().isEmpty());
}

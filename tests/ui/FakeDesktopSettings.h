#pragma once

#include "ui/design/DesktopSettings.h"

#include <QHash>

namespace tavelin::test {

// The desktop portal as a table; `change` sends the portal's change signal.
class FakeDesktopSettings final : public DesktopSettings {
public:
    QHash<QString, QVariant> values;  // "namespace|key" → value

    std::optional<QVariant> read(const QString& nameSpace, const QString& key) override
    {
        const auto it = values.constFind(nameSpace + QLatin1Char('|') + key);
        return it == values.constEnd() ? std::nullopt : std::optional<QVariant>(*it);
    }
    void change(const QString& nameSpace, const QString& key, const QVariant& value)
    {
        values.insert(nameSpace + QLatin1Char('|') + key, value);
        emit settingChanged(nameSpace, key, value);
    }
};

}  // namespace tavelin::test

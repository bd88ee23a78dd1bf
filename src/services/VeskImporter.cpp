#include "services/VeskImporter.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextStream>
#include <QVariant>
#include <QtDebug>

namespace {

const QString kDefaultFileName = QStringLiteral(".veskrc");
const QString kMainSection = QStringLiteral("[main]");
const QString kServerListKey = QStringLiteral("srv_ent");
// VESK writes this for a mount point or user it does not use.
const QString kNoneValue = QStringLiteral("(none)");
const QString kPasswordMask = QStringLiteral("********");

constexpr quint32 kDefaultPort = 8000;
constexpr quint32 kHighestPort = 65535;
constexpr int kDefaultVeskType = 1;

// VESK's server types: 0 and 2 are its two Shoutcast flavours; 3 is a kind RAVIX has no
// client for, which is left out without complaint.
constexpr int kVeskShoutcast = 0;
constexpr int kVeskIcecast = 1;
constexpr int kVeskShoutcast2 = 2;
constexpr int kVeskUnsupported = 3;

constexpr int kRavixIcecast = 1;
constexpr int kRavixShoutcast = 2;

// A text key as the INI reader gives it: an unquoted comma turns the value into a list,
// which no server field can hold.
struct TextValue {
    QString text;
    bool isList = false;
};

TextValue readText(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    const int type = value.typeId();
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        return {QString(), true};
    }
    return {value.toString(), false};
}

bool isControlCharacter(QChar character)
{
    return character.unicode() < 0x20 || character.unicode() == 0x7f;
}

// The INI reader decodes "\n", "\t", "\0" and the like, and these texts later go into the
// source clients' request lines, where a line break would start a header of its own.
bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), isControlCharacter);
}

// A server name for the log: a name from the list line holds no line break, but may hold
// other control characters, which are shown as escapes rather than written into the log.
QString printableName(const QString& name)
{
    QString printable;
    printable.reserve(name.size());
    for (const QChar character : name) {
        if (isControlCharacter(character)) {
            printable += QStringLiteral("\\x%1").arg(int(character.unicode()), 2, 16, QLatin1Char('0'));
        } else {
            printable += character;
        }
    }
    return printable;
}

QString textFault(const QString& serverName, const char* key, const TextValue& value)
{
    // The value itself stays out of the message: it may be the password.
    if (value.isList) {
        return QStringLiteral("Server %1 has a list value in %2").arg(serverName, QLatin1String(key));
    }
    if (hasControlCharacter(value.text)) {
        return QStringLiteral("Server %1 has a control character in %2").arg(serverName, QLatin1String(key));
    }
    return QString();
}

// Why the server cannot be used, or empty when it can: the first fault in the order of the
// file's keys.
QString serverFault(const SettingsManager::ServerSettings& server, const TextValue& address,
                    const TextValue& password, const TextValue& mount, const TextValue& user)
{
    if (hasControlCharacter(server.name)) {
        return QStringLiteral("Server %1 has a control character in name").arg(printableName(server.name));
    }
    QString fault = textFault(server.name, "address", address);
    if (!fault.isEmpty()) {
        return fault;
    }
    if (server.port < 1 || server.port > kHighestPort) {
        return QStringLiteral("Server %1 has an invalid port %2").arg(server.name, QString::number(server.port));
    }
    const std::pair<const char*, const TextValue*> laterTexts[] = {
        {"password", &password}, {"mount", &mount}, {"usr", &user}};
    for (const auto& [key, value] : laterTexts) {
        fault = textFault(server.name, key, *value);
        if (!fault.isEmpty()) {
            return fault;
        }
    }
    return QString();
}


// Where a value's text, once the INI reader has undone its quotes and escapes, would begin:
// the raw index of that first character, and whether it decodes to '@'.
bool decodesToAtSign(const QByteArray& line, qsizetype at)
{
    if (at >= line.size()) {
        return false;
    }
    if (line.at(at) == '@') {
        // "@@" is already the literal '@' of a text.
        return at + 1 >= line.size() || line.at(at + 1) != '@';
    }
    if (line.at(at) != '\\' || at + 1 >= line.size()) {
        return false;
    }
    // \x40 and \100 are the escapes that give '@'; longer runs of digits give other letters.
    const bool isHex = line.at(at + 1) == 'x';
    const int base = isHex ? 16 : 8;
    qsizetype digit = at + (isHex ? 2 : 1);
    qint64 code = 0;
    int count = 0;
    for (; digit < line.size() && count < 8; ++digit, ++count) {
        bool ok = false;
        const int value = QByteArray(1, line.at(digit)).toInt(&ok, base);
        if (!ok) {
            break;
        }
        code = code * base + value;
    }
    return count > 0 && code == '@';
}

// QSettings turns a value whose text begins with '@' into a Qt type of the file's choosing:
// "@Variant(" takes any type a data stream can hold, images among them. VESK writes text and
// numbers only, so each value or list item whose text would begin with '@' gets a second one,
// which the reader takes as the literal '@' of a text.
QByteArray withLiteralAtSigns(const QByteArray& content)
{
    QList<QByteArray> lines = content.split('\n');
    for (QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        const QByteArray head = line.left(equals).trimmed();
        if (equals < 0 || head.startsWith('[') || head.startsWith(';') || head.startsWith('#')) {
            continue;
        }
        QByteArray safe = line.left(equals + 1);
        bool isQuoted = false;
        bool isItemStart = true;
        for (qsizetype i = equals + 1; i < line.size(); ++i) {
            const char character = line.at(i);
            if (isItemStart && (character == ' ' || character == '\t')) {
                safe += character;
                continue;
            }
            if (isItemStart && character == '"' && !isQuoted) {
                isQuoted = true;
                safe += character;
                continue;
            }
            if (isItemStart) {
                isItemStart = false;
                if (decodesToAtSign(line, i)) {
                    safe += '@';
                }
            }
            safe += character;
            if (character == '\\' && i + 1 < line.size()) {
                safe += line.at(++i);
            } else if (character == '"') {
                isQuoted = !isQuoted;
            } else if (character == ',' && !isQuoted) {
                isItemStart = true;
            }
        }
        line = safe;
    }
    return lines.join('\n');
}

} // namespace

VeskImporter::VeskImporter()
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const QString path = QDir(home).filePath(kDefaultFileName);
    if (QFileInfo(path).isFile()) {
        configPath = path;
        configFound = true;
    }
}

VeskImporter::~VeskImporter() = default;

VeskImporter::ErrorCode VeskImporter::readVeskServerList()
{
    const QString prefix = methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    if (configPath.isEmpty()) {
        setLastError(prefix + QStringLiteral("Vesk config file path is empty"), int(ErrorCode::EmptyPath),
                     LogLevel::Critical);
        return ErrorCode::EmptyPath;
    }
    const QFileInfo fileInfo(configPath);
    if (!fileInfo.isFile()) {
        setLastError(prefix + QStringLiteral("Vesk config file not found"), int(ErrorCode::FileNotFound),
                     LogLevel::Critical);
        return ErrorCode::FileNotFound;
    }
    if (!fileInfo.isReadable()) {
        setLastError(prefix + QStringLiteral("Vesk config file not readable"), int(ErrorCode::FileNotReadable),
                     LogLevel::Critical);
        return ErrorCode::FileNotReadable;
    }
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setLastError(prefix + QStringLiteral("Could not open vesk config file for reading"),
                     int(ErrorCode::FileNotReadable), LogLevel::Critical);
        return ErrorCode::FileNotReadable;
    }
    // The reader below gets a copy in which no value can name a Qt type to decode.
    QTemporaryFile safeCopy;
    if (!safeCopy.open() || safeCopy.write(withLiteralAtSigns(file.readAll())) < 0 || !safeCopy.flush()) {
        setLastError(prefix + QStringLiteral("Could not copy vesk config file for reading"),
                     int(ErrorCode::FileNotReadable), LogLevel::Critical);
        return ErrorCode::FileNotReadable;
    }
    file.seek(0);

    QString listValue;
    bool isInMain = false;
    QTextStream stream(&file);
    QString line;
    while (stream.readLineInto(&line)) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            isInMain = line == kMainSection;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (isInMain && line.startsWith(kServerListKey) && equals >= 0) {
            listValue = line.mid(equals + 1).trimmed();
            break;
        }
    }
    file.close();
    if (listValue.isEmpty()) {
        setLastError(prefix + QStringLiteral("No servers found in the veskrc file"), int(ErrorCode::NoServers),
                     LogLevel::Critical);
        return ErrorCode::NoServers;
    }

    const QStringList names = listValue.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QSettings settings(safeCopy.fileName(), QSettings::IniFormat);
    serverList.clear();
    namesWithoutSection.clear();
    for (const QString& entry : names) {
        const QString name = entry.trimmed();
        if (name.isEmpty()) {
            continue;
        }
        // Every value of such a name would be a default: an Icecast server with no address.
        settings.beginGroup(name);
        const bool hasSection = !settings.childKeys().isEmpty();
        settings.endGroup();
        if (!hasSection) {
            namesWithoutSection.append(name);
            continue;
        }
        const QString group = name + QLatin1Char('/');
        SettingsManager::ServerSettings server;
        server.name = name;
        const TextValue address = readText(settings, group + QStringLiteral("address"));
        server.address = address.text;
        server.port = settings.value(group + QStringLiteral("port"), kDefaultPort).toUInt();
        const TextValue password = readText(settings, group + QStringLiteral("password"));
        server.password = password.text;
        TextValue mount = readText(settings, group + QStringLiteral("mount"));
        TextValue user = readText(settings, group + QStringLiteral("usr"));
        const int veskType = settings.value(group + QStringLiteral("type"), kDefaultVeskType).toInt();

        if (veskType == kVeskUnsupported) {
            continue;
        }
        if (veskType != kVeskShoutcast && veskType != kVeskIcecast && veskType != kVeskShoutcast2) {
            setLastError(prefix + QStringLiteral("Unknown server type %1").arg(veskType),
                         int(ErrorCode::UnknownServerType), LogLevel::Critical);
            continue;
        }
        server.serverType = veskType == kVeskIcecast ? kRavixIcecast : kRavixShoutcast;
        server.icecastProtocol = settings.value(group + QStringLiteral("protocol"), 0).toInt() == 1 ? 1 : 0;
        server.useEncryption = settings.value(group + QStringLiteral("tls"), 0).toInt() == 1;
        if (mount.text == kNoneValue) {
            mount.text.clear();
        }
        if (user.text == kNoneValue) {
            user.text.clear();
        }
        server.mountpoint = mount.text;
        server.user = user.text;

        const QString fault = serverFault(server, address, password, mount, user);
        // One unusable server makes the whole file count as malformed: the server dialog
        // merges whatever the list holds, so a half-imported file would go unnoticed.
        if (!fault.isEmpty()) {
            serverList.clear();
            namesWithoutSection.clear();
            setLastError(prefix + fault, int(ErrorCode::InvalidServer), LogLevel::Critical);
            return ErrorCode::InvalidServer;
        }
        serverList.append(server);
    }
    if (!namesWithoutSection.isEmpty()) {
        qWarning().noquote() << QStringLiteral("VESK import: %1 listed server name(s) have no section of their own "
                                               "and were left out")
                                    .arg(namesWithoutSection.size());
    }
    return ErrorCode::Success;
}

void VeskImporter::printServers()
{
    if (serverList.isEmpty()) {
        qDebug() << "No servers available to print.";
        return;
    }
    qDebug() << "\n========== Found Servers ==========";
    qDebug() << "Total servers found:" << serverList.size();
    qDebug() << "";
    for (qsizetype index = 0; index < serverList.size(); ++index) {
        const SettingsManager::ServerSettings& server = serverList.at(index);
        qDebug().noquote() << QStringLiteral("Server #%1: %2").arg(QString::number(index + 1), server.name);
        qDebug() << "  Address:" << server.address;
        qDebug() << "  Port:" << server.port;
        qDebug() << "  User:" << server.user;
        if (server.password.isEmpty()) {
            qDebug() << "  Password:";
        } else {
            qDebug() << "  Password:" << kPasswordMask;
        }
        qDebug() << "  Mountpoint:" << server.mountpoint;
        QString type = QStringLiteral("Unknown");
        if (server.serverType == kRavixIcecast) {
            type = QStringLiteral("Icecast");
        } else if (server.serverType == kRavixShoutcast) {
            type = QStringLiteral("Shoutcast");
        }
        qDebug() << "  Server Type:" << type;
        if (server.serverType == kRavixIcecast) {
            const QString protocol = server.icecastProtocol != 0 ? QStringLiteral("SOURCE") : QStringLiteral("PUT");
            qDebug() << "  Protocol:" << protocol;
        }
        qDebug() << "  Encryption:" << (server.useEncryption ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
        qDebug() << "";
    }
    qDebug() << "====================================\n";
}

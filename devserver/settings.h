#pragma once

#include "devserver/options.h"

#include <QProcessEnvironment>
#include <QStringList>

namespace devserver {

// The settings of one start: the file named by --config, then the
// environment, then the command line, the later winning. Under systemd the
// secrets default to the credentials nookling-server.jwt-secret and
// nookling-server.smtp-password, the data folder to $STATE_DIRECTORY; a
// check outside systemd (--check-settings) looks for the credentials in
// /etc/credstore and /run/credstore, where the unit's LoadCredential= does.
ParsedOptions loadSettings(const QStringList &args, const QProcessEnvironment &environment,
                           const QString &defaultDataDir);

struct SettingsCheck {
    QStringList problems; // each one stops the server from starting
    QStringList notes;    // worth knowing, not wrong
};

// What the settings need of this machine, tried without changing anything:
// the address can be listened on, the data folder made and written, every
// file named read, secrets long enough and kept from other users, URLs sound.
SettingsCheck checkSettings(const ServerOptions &options);

} // namespace devserver

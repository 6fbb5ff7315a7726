#pragma once

#include <QHostAddress>

// A TCP port on `address` where every connection is refused, for as long as this
// process runs. The port is bound but never listens, so nothing else on the machine
// (another test running beside this one, say) can be handed it by the system, as could
// happen to a port that was merely bound once and released. Returns 0 when the address
// cannot be bound.
quint16 refusingPort(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));

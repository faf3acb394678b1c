#pragma once

#include <QByteArray>

namespace cal::test {

// Per unit of a records file: its serial, whether its verdict is stored, and its REPORT,
// UnitPoints, UnitReferences and AsFound rows. A report save is whole or absent: a unit's
// shape is a whole one or "<serial>|0|0|0|0|0".
inline const QByteArray kUnitShapes =
    "SELECT SN, (coalesce(Pass, '') <> '') || '|' || (SELECT count(*) FROM REPORT r WHERE r.SN = s.SN) || '|' || "
    "(SELECT count(*) FROM UnitPoints p WHERE p.SN = s.SN) || '|' || "
    "(SELECT count(*) FROM UnitReferences f WHERE f.SN = s.SN) || '|' || "
    "(SELECT count(*) FROM AsFound a WHERE a.SN = s.SN) FROM SNs s";
// Report rows of no unit.
inline const QByteArray kOrphanRows =
    "SELECT (SELECT count(*) FROM REPORT WHERE SN NOT IN (SELECT SN FROM SNs)) + "
    "(SELECT count(*) FROM UnitPoints WHERE SN NOT IN (SELECT SN FROM SNs)) + "
    "(SELECT count(*) FROM UnitReferences WHERE SN NOT IN (SELECT SN FROM SNs))";

}  // namespace cal::test

-- The line's central records: every station's units, report rows and EEPROM backups, each
-- row under the station that saved it. An administrator runs this once on an empty database:
--   psql -d calibration -f schema/central.sql
-- The stations check schema_version when they connect: a station uses a server whose newest
-- version is its own, or a newer one that only added to the schema (stations_from names
-- the oldest station version that still works with it). A server of an older version is
-- upgraded with the scripts schema/upgrade-<version>.sql, each from the one before; a new
-- server is version 1 followed by every upgrade, so the two never differ.
\set ON_ERROR_STOP on
\ir central-1.sql
\ir upgrade-2.sql
\ir upgrade-3.sql
\ir upgrade-4.sql
\ir upgrade-5.sql
\ir upgrade-6.sql
\ir upgrade-7.sql
\ir upgrade-8.sql

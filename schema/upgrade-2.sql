-- Upgrades the line's central records from schema version 1 to 2 (run once, by the
-- schema's owner):
--   psql -d calibration -f schema/upgrade-2.sql
-- Version 2 only adds: the digest of each applied entry, the successors of records files
-- that took a new id, and the time of each unit's save. Stations of version 2 or later use it.
BEGIN;

ALTER TABLE schema_version ADD COLUMN stations_from integer;
INSERT INTO schema_version VALUES (2, 2);

ALTER TABLE applied_entries ADD COLUMN digest text;

ALTER TABLE units ADD COLUMN saved_at timestamptz;

CREATE TABLE file_successors (
  file_id      text PRIMARY KEY,
  successor_of text NOT NULL,
  station      text NOT NULL,
  made_at      timestamptz NOT NULL DEFAULT now()
);

COMMIT;

-- Upgrades the line's central records from schema version 1 to 2 (run once, by the
-- schema's owner):
--   psql -d calibration -f schema/upgrade-2.sql
-- Version 2 adds the digest of each applied entry, the successors of records files that took
-- a new id, the station names held by a records file and the time of each unit's save, and
-- makes a serial number one unit in any letter case: units of one station whose numbers
-- differ only in case are listed (NOTICE) and merged into the one saved last. Stations of
-- version 2 or later use it.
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

CREATE TABLE station_names (
  station    text PRIMARY KEY,
  file_id    text NOT NULL,
  held_since timestamptz NOT NULL DEFAULT now()
);

DO $$
DECLARE
  pair record;
BEGIN
  FOR pair IN SELECT station, string_agg(sn, ', ' ORDER BY sn) AS spellings FROM units
              GROUP BY station, upper(sn) HAVING count(*) > 1 LOOP
    RAISE NOTICE 'station %: units % are one unit; the one saved last is kept', pair.station, pair.spellings;
  END LOOP;
END $$;
DELETE FROM units u USING units v
 WHERE u.station = v.station AND upper(u.sn) = upper(v.sn) AND u.sn <> v.sn
   AND (coalesce(u.date_qa, u.date_p31, '-infinity'), coalesce(u.t_time, 0), u.sn)
     < (coalesce(v.date_qa, v.date_p31, '-infinity'), coalesce(v.t_time, 0), v.sn);
CREATE UNIQUE INDEX units_station_sn_nocase ON units (station, upper(sn));
ALTER TABLE report_rows DROP CONSTRAINT report_rows_station_sn_fkey,
  ADD CONSTRAINT report_rows_station_sn_fkey FOREIGN KEY (station, sn) REFERENCES units ON DELETE CASCADE ON UPDATE CASCADE;

COMMIT;

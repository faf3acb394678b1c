-- Upgrades the line's central records from schema version 1 to 2 (run once, by the
-- schema's owner):
--   psql -d calibration -f schema/upgrade-2.sql
-- Version 2 adds the digest of each applied entry, the successors of records files that took
-- a new id, the station names held by a records file and the time of each unit's save, and
-- makes a serial number one unit in any letter case: units of one station whose numbers
-- differ only in case are listed (NOTICE) and merged into the one saved last; and it sets up
-- least privilege (station logins mapped to their station names, see README). Stations of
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

-- Least privilege. The administrator makes a group role calibration_station (NOLOGIN) and
-- one login a station in it, and maps each login to its station name below; this schema
-- belongs to an owner role that no station uses. A station login may read everything and
-- write only what a station sends, and only under its own station name.
CREATE TABLE station_logins (
  login   text PRIMARY KEY,
  station text NOT NULL
);

CREATE FUNCTION refuse_other_station() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  written_for text := CASE WHEN TG_OP = 'DELETE' THEN OLD.station ELSE NEW.station END;
BEGIN
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_station')
     AND pg_has_role(session_user, 'calibration_station', 'MEMBER')
     AND NOT (SELECT rolsuper FROM pg_roles WHERE rolname = session_user)
     AND NOT EXISTS (SELECT 1 FROM station_logins WHERE login = session_user AND station = written_for) THEN
    RAISE EXCEPTION 'the login % may not write for station %', session_user, written_for
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END $$;

CREATE TRIGGER units_station BEFORE INSERT OR UPDATE ON units
  FOR EACH ROW EXECUTE FUNCTION refuse_other_station();
CREATE TRIGGER report_rows_station BEFORE INSERT OR UPDATE OR DELETE ON report_rows
  FOR EACH ROW EXECUTE FUNCTION refuse_other_station();
CREATE TRIGGER eeprom_backups_station BEFORE INSERT OR UPDATE ON eeprom_backups
  FOR EACH ROW EXECUTE FUNCTION refuse_other_station();
CREATE TRIGGER applied_entries_station BEFORE INSERT OR UPDATE ON applied_entries
  FOR EACH ROW EXECUTE FUNCTION refuse_other_station();
CREATE TRIGGER station_names_station BEFORE INSERT OR UPDATE ON station_names
  FOR EACH ROW EXECUTE FUNCTION refuse_other_station();
CREATE TRIGGER file_successors_station BEFORE INSERT OR UPDATE ON file_successors
  FOR EACH ROW EXECUTE FUNCTION refuse_other_station();

DO $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_station') THEN
    REVOKE ALL ON ALL TABLES IN SCHEMA public FROM PUBLIC;
    GRANT USAGE ON SCHEMA public TO calibration_station;
    GRANT SELECT ON ALL TABLES IN SCHEMA public TO calibration_station;
    GRANT INSERT, UPDATE ON units, station_names TO calibration_station;
    GRANT INSERT, DELETE ON report_rows TO calibration_station;
    GRANT INSERT ON eeprom_backups, applied_entries, file_successors TO calibration_station;
  END IF;
END $$;

COMMIT;

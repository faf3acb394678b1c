-- The line's central records: every station's units, report rows and EEPROM backups, each
-- row under the station that saved it. An administrator runs this once on an empty database:
--   psql -d calibration -f schema/central.sql
-- The stations check schema_version when they connect: a station uses a server whose newest
-- version is its own, or a newer one that only added to the schema (stations_from names
-- the oldest station version that still works with it). A server of an older version is
-- upgraded with the scripts schema/upgrade-<version>.sql, each from the one before.
BEGIN;

CREATE TABLE schema_version (version integer NOT NULL, stations_from integer);
INSERT INTO schema_version VALUES (2, 2);

-- One row a unit and station (a station's SNs row; the same columns under SQL names).
CREATE TABLE units (
  station      text NOT NULL,
  sn           text NOT NULL,
  model_clt    text,
  max_v        text,
  max_c        text,
  t_equipment  text,
  ambient_temp text,
  test_by_p31  text,
  test_by_qa   text,
  date_p31     date,
  date_qa      date,
  pass         text,
  c_time_d     double precision,
  c_time_v     double precision,
  c_time_c     double precision,
  t_time       integer,
  saved_at     timestamptz,  -- when the station saved it (NULL: sent before version 2)
  PRIMARY KEY (station, sn)
);
-- A serial number is one unit in any letter case, as on the stations; the browser looks
-- units up that way, and the statistics filter by date, model and tester.
CREATE UNIQUE INDEX units_station_sn_nocase ON units (station, upper(sn));
CREATE INDEX units_sn ON units (upper(sn));
CREATE INDEX units_date ON units (date_p31, sn);
CREATE INDEX units_model ON units (model_clt, date_p31);
CREATE INDEX units_tester ON units (test_by_p31, date_p31);

-- A unit's test points, in the order the station saved them.
CREATE TABLE report_rows (
  station text NOT NULL,
  sn      text NOT NULL,
  ord     integer NOT NULL,
  step    text,
  sv      text,
  dv      text,
  ov      text,
  sc      text,
  dc      text,
  oc      text,
  PRIMARY KEY (station, sn, ord),
  FOREIGN KEY (station, sn) REFERENCES units ON DELETE CASCADE ON UPDATE CASCADE
);

-- The EEPROM as read from a unit before a station wrote it.
CREATE TABLE eeprom_backups (
  station text NOT NULL,
  sn      text NOT NULL,  -- empty for a unit without a serial number
  taken   text NOT NULL,
  address integer NOT NULL,
  ed1     text,
  ed2     text,
  ed3     text,
  ed4     text,
  PRIMARY KEY (station, sn, taken, address)
);

-- Every outbox entry a station's records file has delivered: a retry after a lost
-- acknowledgement finds its entry here and adds nothing. The digest (SHA-256 of the entry)
-- tells a retry from another entry under a reused id (a restored or copied file).
CREATE TABLE applied_entries (
  file_id    text NOT NULL,
  entry_id   bigint NOT NULL,
  station    text NOT NULL,
  applied_at timestamptz NOT NULL DEFAULT now(),
  digest     text,
  PRIMARY KEY (file_id, entry_id)
);

-- Which records file speaks for a station name: another file under a held name is refused
-- (two stations given one name would overwrite each other's units). A name moves to the
-- successor of its file. The administrator releases a name for a station whose file was
-- replaced on purpose:  DELETE FROM station_names WHERE station = 'Line1-A';
CREATE TABLE station_names (
  station    text PRIMARY KEY,
  file_id    text NOT NULL,
  held_since timestamptz NOT NULL DEFAULT now()
);

-- A records file that took a new id (it was restored from a backup or copied) and the id it
-- had before.
CREATE TABLE file_successors (
  file_id      text PRIMARY KEY,
  successor_of text NOT NULL,
  station      text NOT NULL,
  made_at      timestamptz NOT NULL DEFAULT now()
);

-- Least privilege. The administrator makes a group role calibration_station (NOLOGIN) and
-- one login a station in it, and maps each login to its station name below; this schema
-- belongs to an owner role that no station uses. A station login may read everything and
-- write only what a station sends, and only under its own station name.
CREATE TABLE station_logins (
  login   text PRIMARY KEY,
  station text NOT NULL
);

CREATE FUNCTION refuse_other_station() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_station')
     AND pg_has_role(session_user, 'calibration_station', 'MEMBER')
     AND NOT (SELECT rolsuper FROM pg_roles WHERE rolname = session_user)
     AND NOT EXISTS (SELECT 1 FROM station_logins WHERE login = session_user AND station = NEW.station) THEN
    RAISE EXCEPTION 'the login % may not write for station %', session_user, NEW.station
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  RETURN NEW;
END $$;

CREATE TRIGGER units_station BEFORE INSERT OR UPDATE ON units
  FOR EACH ROW EXECUTE FUNCTION refuse_other_station();
CREATE TRIGGER report_rows_station BEFORE INSERT OR UPDATE ON report_rows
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

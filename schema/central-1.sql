-- The line's central records as schema version 1 made them: every station's units, report
-- rows and EEPROM backups, each row under the station that saved it. central.sql builds a new
-- server from this and the upgrade scripts; a server of version 1 is upgraded by them.
BEGIN;

CREATE TABLE schema_version (version integer NOT NULL);
INSERT INTO schema_version VALUES (1);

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
  PRIMARY KEY (station, sn)
);
-- The browser looks units up by serial number in any letter case; the statistics filter by
-- date, model and tester.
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
  FOREIGN KEY (station, sn) REFERENCES units ON DELETE CASCADE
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
-- acknowledgement finds its entry here and adds nothing.
CREATE TABLE applied_entries (
  file_id    text NOT NULL,
  entry_id   bigint NOT NULL,
  station    text NOT NULL,
  applied_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (file_id, entry_id)
);

COMMIT;

-- Upgrades the line's central records from schema version 2 to 3 (run once, by the
-- schema's owner):
--   psql -d calibration -f schema/upgrade-3.sql
-- Version 3 keeps what each report was measured with and how it was judged (the reference
-- meter's identity and due date, the shunt and the decision rule, so a reprint on any station
-- prints and judges as the original), the unit's results as found before its recalibration,
-- and the mark of the EEPROM backup taken before calibration. Stations of version 3 or later use it: an older station
-- would leave a unit's references beside report rows they do not belong to, so it waits
-- (its outbox keeps everything) until it is updated.
BEGIN;

INSERT INTO schema_version VALUES (3, 3);

CREATE TABLE unit_references (
  station           text NOT NULL,
  sn                text NOT NULL,
  meter_maker       text,
  meter_model       text,
  meter_serial      text,
  meter_firmware    text,
  meter_cal_due     date,
  shunt_ohms        double precision,
  shunt_uncertainty double precision,  -- percent, k = 2; NULL: not counted
  shunt_id          text,
  shunt_cal_due     date,
  decision_rule     text,              -- simple or guarded
  PRIMARY KEY (station, sn),
  FOREIGN KEY (station, sn) REFERENCES units ON DELETE CASCADE ON UPDATE CASCADE
);

-- The backup stage 1 takes before it writes a unit is marked "before calibration".
ALTER TABLE eeprom_backups ADD COLUMN mark text;

-- The unit's tables as found, before its recalibration: each table's pass flag (NULL: not
-- measured as found) and its test points, as report_rows holds them.
CREATE TABLE as_found (
  station      text NOT NULL,
  sn           text NOT NULL,
  voltage_pass boolean,
  current_pass boolean,
  PRIMARY KEY (station, sn),
  FOREIGN KEY (station, sn) REFERENCES units ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE as_found_rows (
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
  FOREIGN KEY (station, sn) REFERENCES as_found ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TRIGGER as_found_station BEFORE INSERT OR UPDATE OR DELETE ON as_found
  FOR EACH ROW EXECUTE FUNCTION refuse_other_station();
CREATE TRIGGER as_found_rows_station BEFORE INSERT OR UPDATE OR DELETE ON as_found_rows
  FOR EACH ROW EXECUTE FUNCTION refuse_other_station();
CREATE TRIGGER unit_references_station BEFORE INSERT OR UPDATE OR DELETE ON unit_references
  FOR EACH ROW EXECUTE FUNCTION refuse_other_station();

DO $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_station') THEN
    REVOKE ALL ON unit_references, as_found, as_found_rows FROM PUBLIC;
    GRANT SELECT, INSERT, DELETE ON unit_references, as_found, as_found_rows TO calibration_station;
  END IF;
END $$;

COMMIT;

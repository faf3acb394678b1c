-- Upgrades the line's central records from schema version 5 to 6 (run once, by the
-- schema's owner):
--   psql -d calibration -f schema/upgrade-6.sql
-- Version 6 orders the saves of one file by their entries (a station clock set back an hour
-- no longer makes a later save look older) and keeps the rest of what a report was measured
-- and judged with, so a reprint on
-- any station prints what the original printed: the references' certificates, the budget's
-- own figures (the meter's certificate uncertainties, thermal EMF, shunt drift and
-- repeatability) and its version, the report's number and the procedure that made it; each
-- point's U, TUR and guarded zone (point_figures); and the notes of the tables as found,
-- which stations sent before and the server dropped. It only adds: stations of version 3 to
-- 5 send entries without these fields and work with it unchanged.
BEGIN;

INSERT INTO schema_version VALUES (6, 3);

ALTER TABLE unit_references
  ADD COLUMN meter_certificate   text,
  ADD COLUMN shunt_certificate   text,
  ADD COLUMN meter_uncertainty_v double precision,  -- % of reading, k = 2; NULL: not given
  ADD COLUMN meter_uncertainty_c double precision,
  ADD COLUMN thermal_emf         double precision,  -- ± µV
  ADD COLUMN shunt_drift         double precision,  -- ± %
  ADD COLUMN repeatability_v     double precision,  -- one reading's standard deviation, mV
  ADD COLUMN repeatability_c     double precision,  -- mA
  ADD COLUMN report_number       text,
  ADD COLUMN procedure           text,
  ADD COLUMN budget_version      integer;           -- NULL: a report from before it was kept

-- The save a unit's row comes from: its file and its entry there. Saves of one file are
-- ordered by their entries, which no clock set back or forward can reorder; only saves of
-- two files are compared by their times.
ALTER TABLE units
  ADD COLUMN file_id  text,
  ADD COLUMN entry_id bigint;

-- What had been written into the unit before its tables were measured as found, or why one
-- was not measured.
ALTER TABLE as_found
  ADD COLUMN voltage_note text,
  ADD COLUMN current_note text;

-- Each point's figures as its report was judged and printed with them, in the order the
-- station saved them. point_table: V and C as left, FV and FC as found; guard: why guarded
-- acceptance failed the point (NULL: it did not).
CREATE TABLE point_figures (
  station     text NOT NULL,
  sn          text NOT NULL,
  ord         integer NOT NULL,
  point_table text,
  step        text,
  u           double precision,  -- expanded uncertainty, k = 2
  tur         double precision,
  zone        double precision,  -- the band's half-width less U
  guard       text,
  PRIMARY KEY (station, sn, ord),
  FOREIGN KEY (station, sn) REFERENCES units ON DELETE CASCADE ON UPDATE CASCADE
);

-- Written only for the login's own station, checked once a statement as the other tables.
CREATE TRIGGER point_figures_station_insert AFTER INSERT ON point_figures
  REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION refuse_other_station_rows();
CREATE TRIGGER point_figures_station_update AFTER UPDATE ON point_figures
  REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION refuse_other_station_rows();
CREATE TRIGGER point_figures_station_delete AFTER DELETE ON point_figures
  REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION refuse_other_station_rows();

DO $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_station') THEN
    REVOKE ALL ON point_figures FROM PUBLIC;
    GRANT SELECT, INSERT, DELETE ON point_figures TO calibration_station;
  END IF;
END $$;

-- As version 5 applies a batch, and keeps the new fields and each report's point figures.
-- p_batch: [{"id": <entry id>, "digest": <sha-256 of the entry as queued>, "entry": <the
-- entry, its unit in the server's form>}, ...]. One row back for each entry in order:
-- applied, or refused with the SQLSTATE and message that refused it. It stops early with
-- "reused" (the entry id was applied before with other contents: the file's id is reused)
-- or "failed" (the station name is another file's); the caller then rolls the batch back.
-- Every look-up here, the foreign keys' checks included, is by a key: plans made while the
-- tables are small (a new server taking a station's backlog) would otherwise scan whole
-- tables for as long as the sender's session lasts, each check slower as the tables grow.
CREATE OR REPLACE FUNCTION apply_entries(p_file_id text, p_station text, p_successor_of text, p_batch json)
  RETURNS TABLE (r_entry bigint, r_outcome text, r_state text, r_message text)
  LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  item json;
  e jsonb;
  u jsonb;
  kind_ text;
  sn_ text;
  digest_ text;
  applied_digest text;
  held_by text;
  n bigint;
  already boolean;
  name_held boolean := false;
BEGIN
  FOR item IN SELECT t.value FROM json_array_elements(p_batch) WITH ORDINALITY AS t(value, ord) ORDER BY t.ord LOOP
    r_entry := (item->>'id')::bigint;
    r_state := NULL;
    r_message := NULL;
    digest_ := item->>'digest';
    kind_ := item->'entry'->>'kind';
    IF kind_ IS NULL OR kind_ NOT IN ('unit', 'report', 'eeprom') THEN
      r_outcome := 'refused';
      r_message := format('outbox entry %s is not one this station writes (unreadable, or of an unknown kind)', r_entry);
      RETURN NEXT;
      CONTINUE;
    END IF;
    BEGIN
      -- Parsed once: a json value is parsed again at every look-up.
      e := (item->'entry')::jsonb;
      INSERT INTO applied_entries (file_id, entry_id, station, digest)
        VALUES (p_file_id, r_entry, p_station, digest_) ON CONFLICT DO NOTHING;
      GET DIAGNOSTICS n = ROW_COUNT;
      already := n = 0;
      IF already THEN
        -- A retry has the same contents; another entry under the same id was never applied.
        SELECT a.digest INTO applied_digest FROM applied_entries a WHERE a.file_id = p_file_id AND a.entry_id = r_entry;
        IF applied_digest IS NOT NULL AND applied_digest <> digest_ THEN
          r_outcome := 'reused';
          r_message := format('entry %s of records file %s was applied before with other contents: the file''s id is '
                              'reused (a restored or copied records file)', r_entry, p_file_id);
          RETURN NEXT;
          RETURN;
        END IF;
      END IF;
      -- Once a batch: an applied entry held the name for the rest of it.
      IF NOT name_held THEN
        IF p_successor_of <> '' THEN
          INSERT INTO file_successors (file_id, successor_of, station) VALUES (p_file_id, p_successor_of, p_station)
            ON CONFLICT DO NOTHING;
        END IF;
        -- The station name is this file's, or its predecessor's (the name moves along), or free
        -- (taken now). The parts of one statement see the table as it was.
        WITH taken AS (INSERT INTO station_names (station, file_id) VALUES (p_station, p_file_id)
                       ON CONFLICT (station) DO NOTHING),
             moved AS (UPDATE station_names SET file_id = p_file_id
                       WHERE station = p_station AND file_id = p_successor_of AND p_successor_of <> '')
        SELECT s.file_id INTO held_by FROM station_names s WHERE s.station = p_station;
        held_by := coalesce(held_by, p_file_id);
        IF held_by <> p_file_id AND held_by <> p_successor_of THEN
          r_outcome := 'failed';
          r_message := format('the station name "%s" is held by records file %s, and this station''s file is %s: two '
                              'stations may not share a StationName (give this one its own; an administrator '
                              'releases a name as the README tells)', p_station, held_by, p_file_id);
          RETURN NEXT;
          RETURN;
        END IF;
      END IF;
      IF NOT already AND kind_ <> 'eeprom' THEN
        u := e->'unit';
        sn_ := u->>'SN';
        -- A save older than the row the server has changes nothing: by the save's time, or
        -- by date and save count where one has none.
        INSERT INTO units (station, sn, model_clt, max_v, max_c, t_equipment, ambient_temp, test_by_p31,
                           test_by_qa, date_p31, date_qa, pass, c_time_d, c_time_v, c_time_c, t_time, saved_at,
                           file_id, entry_id)
          SELECT p_station, u->>'SN', u->>'ModelClt', u->>'MaxV', u->>'MaxC', u->>'TEquipment', u->>'AmbientTemp',
                 u->>'TestByP31', u->>'TestByQA', (u->>'DateP31')::date, (u->>'DateQA')::date, u->>'Pass',
                 (u->>'CTimeD')::float8, (u->>'CTimeV')::float8, (u->>'CTimeC')::float8,
                 round((u->>'TTime')::float8)::integer, (e->>'saved_at')::timestamptz, p_file_id, r_entry
        ON CONFLICT (station, (upper(sn))) DO UPDATE SET sn = EXCLUDED.sn, model_clt = EXCLUDED.model_clt,
          max_v = EXCLUDED.max_v, max_c = EXCLUDED.max_c, t_equipment = EXCLUDED.t_equipment,
          ambient_temp = EXCLUDED.ambient_temp, test_by_p31 = EXCLUDED.test_by_p31, test_by_qa = EXCLUDED.test_by_qa,
          date_p31 = EXCLUDED.date_p31, date_qa = EXCLUDED.date_qa, pass = EXCLUDED.pass,
          c_time_d = EXCLUDED.c_time_d, c_time_v = EXCLUDED.c_time_v, c_time_c = EXCLUDED.c_time_c,
          t_time = EXCLUDED.t_time, saved_at = coalesce(EXCLUDED.saved_at, units.saved_at),
          file_id = EXCLUDED.file_id, entry_id = EXCLUDED.entry_id
        -- A save of the file that wrote the row is newer by its entry; of another file (or a
        -- row from before this was kept) by the save's time, or by date and save count.
        WHERE CASE WHEN units.file_id = EXCLUDED.file_id AND units.entry_id IS NOT NULL
                   THEN EXCLUDED.entry_id > units.entry_id
                   ELSE EXCLUDED.saved_at >= units.saved_at OR ((EXCLUDED.saved_at IS NULL OR units.saved_at IS NULL) AND
                     (coalesce(EXCLUDED.date_qa, EXCLUDED.date_p31, '-infinity'), coalesce(EXCLUDED.t_time, 0)) >=
                     (coalesce(units.date_qa, units.date_p31, '-infinity'), coalesce(units.t_time, 0))) END;
        GET DIAGNOSTICS n = ROW_COUNT;
        IF kind_ = 'report' AND n > 0 THEN
          DELETE FROM report_rows WHERE station = p_station AND sn = sn_;
          INSERT INTO report_rows (station, sn, ord, step, sv, dv, ov, sc, dc, oc)
            SELECT p_station, sn_, t.ord, t.r->>0, t.r->>1, t.r->>2, t.r->>3, t.r->>4, t.r->>5, t.r->>6
            FROM jsonb_array_elements(coalesce(e->'rows', '[]')) WITH ORDINALITY AS t(r, ord);
          -- A report saved without references or results as found leaves none behind.
          DELETE FROM unit_references WHERE station = p_station AND sn = sn_;
          DELETE FROM as_found WHERE station = p_station AND sn = sn_;
          IF jsonb_typeof(e->'as_found') = 'object' AND e->>'as_found' <> '{}' THEN
            INSERT INTO as_found (station, sn, voltage_pass, current_pass, voltage_note, current_note)
              VALUES (p_station, sn_, (e->'as_found'->>'VoltagePass')::float8 <> 0,
                      (e->'as_found'->>'CurrentPass')::float8 <> 0, e->'as_found'->>'VoltageNote',
                      e->'as_found'->>'CurrentNote');
            INSERT INTO as_found_rows (station, sn, ord, step, sv, dv, ov, sc, dc, oc)
              SELECT p_station, sn_, t.ord, t.r->>0, t.r->>1, t.r->>2, t.r->>3, t.r->>4, t.r->>5, t.r->>6
              FROM jsonb_array_elements(coalesce(e->'as_found'->'rows', '[]')) WITH ORDINALITY AS t(r, ord);
          END IF;
          IF jsonb_typeof(e->'references') = 'object' THEN
            INSERT INTO unit_references (station, sn, meter_maker, meter_model, meter_serial, meter_firmware,
                                         meter_cal_due, shunt_ohms, shunt_uncertainty, shunt_id, shunt_cal_due,
                                         decision_rule, meter_certificate, shunt_certificate, meter_uncertainty_v,
                                         meter_uncertainty_c, thermal_emf, shunt_drift, repeatability_v,
                                         repeatability_c, report_number, procedure, budget_version)
              SELECT p_station, sn_, r->>'MeterMaker', r->>'MeterModel', r->>'MeterSerial', r->>'MeterFirmware',
                     (r->>'MeterCalDue')::date, (r->>'ShuntOhms')::float8, (r->>'ShuntUncertainty')::float8,
                     r->>'ShuntId', (r->>'ShuntCalDue')::date, r->>'DecisionRule', r->>'MeterCertificate',
                     r->>'ShuntCertificate', (r->>'MeterUncertaintyV')::float8, (r->>'MeterUncertaintyC')::float8,
                     (r->>'ThermalEmf')::float8, (r->>'ShuntDrift')::float8, (r->>'RepeatabilityV')::float8,
                     (r->>'RepeatabilityC')::float8, r->>'ReportNumber', r->>'Procedure',
                     (r->>'BudgetVersion')::integer
              FROM (SELECT e->'references' AS r) j;
          END IF;
          -- Each point's U, TUR and zone as the report was judged with them (none from a
          -- station older than version 6).
          DELETE FROM point_figures WHERE station = p_station AND sn = sn_;
          INSERT INTO point_figures (station, sn, ord, point_table, step, u, tur, zone, guard)
            SELECT p_station, sn_, t.ord, t.f->>0, t.f->>1, (t.f->>2)::float8, (t.f->>3)::float8,
                   (t.f->>4)::float8, nullif(t.f->>5, '')
            FROM jsonb_array_elements(coalesce(e->'figures', '[]')) WITH ORDINALITY AS t(f, ord);
        END IF;
      ELSIF NOT already THEN
        INSERT INTO eeprom_backups (station, sn, taken, address, ed1, ed2, ed3, ed4, mark)
          SELECT p_station, e->>'sn', e->>'taken', round((t.r->>0)::float8)::integer, t.r->>1, t.r->>2, t.r->>3,
                 t.r->>4, nullif(e->>'mark', '')
          FROM jsonb_array_elements(coalesce(e->'rows', '[]')) AS t(r) ON CONFLICT DO NOTHING;
      END IF;
      r_outcome := 'applied';
      name_held := true;
    EXCEPTION WHEN OTHERS THEN
      r_outcome := 'refused';
      r_state := SQLSTATE;
      r_message := SQLERRM;
    END;
    RETURN NEXT;
  END LOOP;
END $$;

COMMIT;

-- Upgrades the line's central records from schema version 4 to 5 (run once, by the
-- schema's owner):
--   psql -d calibration -f schema/upgrade-5.sql
-- Version 5 applies a batch of a station's backlog in less of the server's time: the
-- station of a station login's rows is checked once a statement instead of once a row (a
-- report's forty rows were forty checks), an entry is parsed once, and the station name once
-- a batch. The check also looks at the rows a change leaves behind, not only at those it
-- makes, so a station login cannot move another station's rows under its own name, and it
-- reads its tables before a session's temporary ones, so a login cannot stand in tables of its
-- own for them. Stations of version 3 and 4 work with it unchanged.
BEGIN;

INSERT INTO schema_version VALUES (5, 3);

-- A station login (in calibration_station, not a superuser) writes only rows of the station
-- names station_logins maps it to: the rows a statement made (new_rows) and those it changed
-- or removed (old_rows). An AFTER trigger's refusal undoes its whole statement. Its tables
-- are looked up in pg_catalog and public only before a session's own temporary tables: a
-- login's temporary station_logins or pg_roles must not stand in for them.
CREATE FUNCTION refuse_other_station_rows() RETURNS trigger LANGUAGE plpgsql
  SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
  written_for text;
BEGIN
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_station')
     AND pg_has_role(session_user, 'calibration_station', 'MEMBER')
     AND NOT (SELECT rolsuper FROM pg_roles WHERE rolname = session_user) THEN
    IF TG_OP <> 'DELETE' THEN
      SELECT n.station INTO written_for FROM new_rows n
       WHERE NOT EXISTS (SELECT 1 FROM station_logins l WHERE l.login = session_user AND l.station = n.station)
       LIMIT 1;
    END IF;
    IF written_for IS NULL AND TG_OP <> 'INSERT' THEN
      SELECT o.station INTO written_for FROM old_rows o
       WHERE NOT EXISTS (SELECT 1 FROM station_logins l WHERE l.login = session_user AND l.station = o.station)
       LIMIT 1;
    END IF;
    IF written_for IS NOT NULL THEN
      RAISE EXCEPTION 'the login % may not write for station %', session_user, written_for
        USING ERRCODE = 'insufficient_privilege';
    END IF;
  END IF;
  RETURN NULL;
END $$;

-- A trigger with transition tables takes one event: one trigger an event a station writes.
DO $$
DECLARE
  t record;
  event text;
BEGIN
  FOR t IN SELECT * FROM (VALUES ('units', '{INSERT,UPDATE}'), ('report_rows', '{INSERT,UPDATE,DELETE}'),
                                 ('eeprom_backups', '{INSERT,UPDATE}'), ('applied_entries', '{INSERT,UPDATE}'),
                                 ('station_names', '{INSERT,UPDATE}'), ('file_successors', '{INSERT,UPDATE}'),
                                 ('unit_references', '{INSERT,UPDATE,DELETE}'), ('as_found', '{INSERT,UPDATE,DELETE}'),
                                 ('as_found_rows', '{INSERT,UPDATE,DELETE}')) AS v(name, events) LOOP
    EXECUTE format('DROP TRIGGER %I ON %I', t.name || '_station', t.name);
    FOREACH event IN ARRAY t.events::text[] LOOP
      EXECUTE format('CREATE TRIGGER %I AFTER %s ON %I REFERENCING %s FOR EACH STATEMENT '
                     'EXECUTE FUNCTION refuse_other_station_rows()',
                     t.name || '_station_' || lower(event), event, t.name,
                     CASE event WHEN 'INSERT' THEN 'NEW TABLE AS new_rows'
                                WHEN 'UPDATE' THEN 'OLD TABLE AS old_rows NEW TABLE AS new_rows'
                                ELSE 'OLD TABLE AS old_rows' END);
    END LOOP;
  END LOOP;
END $$;

DROP FUNCTION refuse_other_station();

-- As version 4 applies a batch, with the entry parsed once and the name checked once.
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
                           test_by_qa, date_p31, date_qa, pass, c_time_d, c_time_v, c_time_c, t_time, saved_at)
          SELECT p_station, u->>'SN', u->>'ModelClt', u->>'MaxV', u->>'MaxC', u->>'TEquipment', u->>'AmbientTemp',
                 u->>'TestByP31', u->>'TestByQA', (u->>'DateP31')::date, (u->>'DateQA')::date, u->>'Pass',
                 (u->>'CTimeD')::float8, (u->>'CTimeV')::float8, (u->>'CTimeC')::float8,
                 round((u->>'TTime')::float8)::integer, (e->>'saved_at')::timestamptz
        ON CONFLICT (station, (upper(sn))) DO UPDATE SET sn = EXCLUDED.sn, model_clt = EXCLUDED.model_clt,
          max_v = EXCLUDED.max_v, max_c = EXCLUDED.max_c, t_equipment = EXCLUDED.t_equipment,
          ambient_temp = EXCLUDED.ambient_temp, test_by_p31 = EXCLUDED.test_by_p31, test_by_qa = EXCLUDED.test_by_qa,
          date_p31 = EXCLUDED.date_p31, date_qa = EXCLUDED.date_qa, pass = EXCLUDED.pass,
          c_time_d = EXCLUDED.c_time_d, c_time_v = EXCLUDED.c_time_v, c_time_c = EXCLUDED.c_time_c,
          t_time = EXCLUDED.t_time, saved_at = coalesce(EXCLUDED.saved_at, units.saved_at)
        WHERE EXCLUDED.saved_at >= units.saved_at OR ((EXCLUDED.saved_at IS NULL OR units.saved_at IS NULL) AND
          (coalesce(EXCLUDED.date_qa, EXCLUDED.date_p31, '-infinity'), coalesce(EXCLUDED.t_time, 0)) >=
          (coalesce(units.date_qa, units.date_p31, '-infinity'), coalesce(units.t_time, 0)));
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
            INSERT INTO as_found (station, sn, voltage_pass, current_pass)
              VALUES (p_station, sn_, (e->'as_found'->>'VoltagePass')::float8 <> 0,
                      (e->'as_found'->>'CurrentPass')::float8 <> 0);
            INSERT INTO as_found_rows (station, sn, ord, step, sv, dv, ov, sc, dc, oc)
              SELECT p_station, sn_, t.ord, t.r->>0, t.r->>1, t.r->>2, t.r->>3, t.r->>4, t.r->>5, t.r->>6
              FROM jsonb_array_elements(coalesce(e->'as_found'->'rows', '[]')) WITH ORDINALITY AS t(r, ord);
          END IF;
          IF jsonb_typeof(e->'references') = 'object' THEN
            INSERT INTO unit_references (station, sn, meter_maker, meter_model, meter_serial, meter_firmware,
                                         meter_cal_due, shunt_ohms, shunt_uncertainty, shunt_id, shunt_cal_due,
                                         decision_rule)
              SELECT p_station, sn_, r->>'MeterMaker', r->>'MeterModel', r->>'MeterSerial', r->>'MeterFirmware',
                     (r->>'MeterCalDue')::date, (r->>'ShuntOhms')::float8, (r->>'ShuntUncertainty')::float8,
                     r->>'ShuntId', (r->>'ShuntCalDue')::date, r->>'DecisionRule'
              FROM (SELECT e->'references' AS r) j;
          END IF;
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

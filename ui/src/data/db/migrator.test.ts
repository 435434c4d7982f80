import { beforeEach, describe, expect, it } from "vitest";
import initSqlJs, { type BindParams, type Database as SqlDatabase } from "sql.js";
import type { Executor } from "./executor";
import { migrate, splitStatements } from "./migrator";
import { migrations } from "./migrations";
import { wrapExecutor } from "./database";
import { forgetLocator, locatorPath, rememberLocator } from "./locators";

const SQL = await initSqlJs();

function executor(db: SqlDatabase): Executor & { statements: string[] } {
  const statements: string[] = [];
  return {
    statements,
    async run(sql, params = []) {
      statements.push(sql);
      db.run(sql, params as BindParams);
      return { rowsAffected: db.getRowsModified(), lastInsertId: 0 };
    },
    async all(sql, params = []) {
      const st = db.prepare(sql);
      try {
        st.bind(params as BindParams);
        const rows: Record<string, unknown>[] = [];
        while (st.step()) rows.push(st.getAsObject());
        return rows;
      } finally {
        st.free();
      }
    },
    async close() {
      db.close();
    },
  };
}

describe("migrator", () => {
  let db: SqlDatabase;
  beforeEach(() => {
    db = new SQL.Database();
  });

  it("brings a fresh database up to date, in name order, and applies nothing twice", async () => {
    const exec = executor(db);
    const shuffled = [...migrations].reverse();
    expect(await migrate(exec, shuffled, () => 42)).toEqual(["0000_sleepy_bastion.sql", "20261003103748_amused_jubilee.sql"]);
    expect(await exec.all("SELECT name, applied_at FROM _migrations ORDER BY rowid")).toEqual([
      { name: "0000_sleepy_bastion.sql", applied_at: 42 },
      { name: "20261003103748_amused_jubilee.sql", applied_at: 42 },
    ]);
    const objects = await exec.all("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    expect(objects).toEqual([
      { type: "table", name: "_migrations", tbl_name: "_migrations" },
      { type: "table", name: "app_settings", tbl_name: "app_settings" },
      { type: "table", name: "event_log", tbl_name: "event_log" },
      { type: "index", name: "idx_event_log_hlc", tbl_name: "event_log" },
      { type: "index", name: "idx_media_file_locators_account_project", tbl_name: "media_file_locators" },
      { type: "table", name: "media_file_locators", tbl_name: "media_file_locators" },
    ]);
    const before = exec.statements.length;
    expect(await migrate(exec, migrations)).toEqual([]);
    expect(exec.statements.length - before).toBe(1); // only the CREATE TABLE IF NOT EXISTS
  });

  it("passes over what already exists and records a file that failed halfway", async () => {
    const exec = executor(db);
    await migrate(exec, migrations.filter((m) => m.name.includes("0000")));
    const second = migrations.find((m) => m.name.includes("amused"))!;
    await exec.run(splitStatements(second.sql)[0]!);
    expect(await migrate(exec, migrations)).toEqual(["20261003103748_amused_jubilee.sql"]);
    expect(await exec.all("SELECT name FROM sqlite_master WHERE name = 'idx_media_file_locators_account_project'")).toHaveLength(1);
  });

  it("stops at any other failure and leaves the file unrecorded", async () => {
    const exec = executor(db);
    const broken = [{ name: "0001_broken.sql", sql: "CREATE TABLE a (x);\n--> statement-breakpoint\nINSERT INTO missing VALUES (1);" }];
    await expect(migrate(exec, broken)).rejects.toThrow(/no such table/);
    expect(await exec.all("SELECT name FROM _migrations")).toEqual([]);
  });

  it("splits on the breakpoint and runs no empty piece", () => {
    expect(splitStatements("A;\n--> statement-breakpoint\n  B;  \n--> statement-breakpoint\n  \n")).toEqual(["A;", "B;"]);
  });
});

describe("media file locators", () => {
  it("upserts one row per account, project and medium, reads and forgets it", async () => {
    const exec = executor(new SQL.Database());
    await migrate(exec, migrations);
    const orm = wrapExecutor(exec);
    const key = { accountId: "u1", projectId: "p1", mediaId: "m1" };
    await rememberLocator(orm, key, "/old/a.png", new Date(1000));
    await rememberLocator(orm, key, "/new/a.png", new Date(2000));
    await rememberLocator(orm, { ...key, mediaId: "m2" }, "/b.png");
    expect(await exec.all("SELECT media_id, path, updated_at FROM media_file_locators ORDER BY media_id")).toEqual([
      { media_id: "m1", path: "/new/a.png", updated_at: 2000 },
      expect.objectContaining({ media_id: "m2" }),
    ]);
    expect(await locatorPath(orm, key)).toBe("/new/a.png");
    await forgetLocator(orm, key);
    expect(await locatorPath(orm, key)).toBeUndefined();
  });
});

describe("the database in the desktop app", () => {
  it("goes through the SQL plug-in: loads pellora.db, migrates, and maps rows by column order", async () => {
    const db = new SQL.Database();
    const inner = executor(db);
    const calls: { name: string; db: unknown }[] = [];
    window.__PELLORA_IPC__ = {
      async invoke(name: string, args?: Record<string, unknown>) {
        const { db: name_, query, values } = (args ?? {}) as { db: string; query: string; values: unknown[] };
        calls.push({ name, db: name_ });
        if (name === "plugin:sql|load") return name_;
        if (name === "plugin:sql|execute") {
          const r = await inner.run(query, values);
          return [r.rowsAffected, null];
        }
        if (name === "plugin:sql|select") return inner.all(query, values);
        throw new Error(`unexpected ${name}`);
      },
      listen: () => () => {},
    };
    try {
      const { openDatabase } = await import("./database");
      const [orm, same] = await Promise.all([openDatabase(), openDatabase()]);
      expect(orm).toBe(same);
      expect(calls.filter((c) => c.name === "plugin:sql|load")).toEqual([{ name: "plugin:sql|load", db: "sqlite:pellora.db" }]);
      expect((await inner.all("SELECT name FROM _migrations ORDER BY rowid")).map((r) => r.name)).toEqual([
        "0000_sleepy_bastion.sql",
        "20261003103748_amused_jubilee.sql",
      ]);
      const key = { accountId: "u", projectId: "p", mediaId: "m" };
      await rememberLocator(orm, key, "/x.mp4");
      expect(await locatorPath(orm, key)).toBe("/x.mp4");
    } finally {
      delete window.__PELLORA_IPC__;
    }
  });
});

// What fills each role: the provider, how it is reached, its model and,
// for images, the shape; or a way to choose one.
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, SurfaceCard } from "../../kit";
import { brokenText, howFirstPart, roleDescription, roleTitle, shapeLabel } from "./rules";
import { isCodex, type ProvidersState, type RoleWord } from "./types";

export function RoleRows({ list, onChoose }: { list: ProvidersState; onChoose: (role: RoleWord) => void }) {
  const { t } = useLingui();
  // Video and speech have no provider yet; the row shows once any provider exists.
  const roles: RoleWord[] = list.providers.length > 0 ? ["agent", "image", "media"] : ["agent", "image"];
  const seen: string[] = [];
  return (
    <SurfaceCard data-role-rows="">
      {roles.map((role) => {
        const setting = list.roles[role];
        const row = setting ? list.providers.find((p) => p.id === setting.provider) : undefined;
        const sameAsAbove = row !== undefined && seen.includes(row.id);
        if (row) seen.push(row.id);
        let detail: string[] = [];
        if (row && setting) {
          if (row.status === "bad") detail = [brokenText(row)];
          else {
            detail = [setting.model ?? (isCodex(row) ? t`Codex default model` : t`Default model`)];
            if (role === "image" && setting.shape) detail.push(shapeLabel(setting.shape));
            if (sameAsAbove) detail.push(t`same account as above`);
          }
        }
        const media = role === "media";
        return (
          // Narrow (beside a sheet), the role's name and description take their own line.
          <div key={role} className="flex flex-wrap items-center gap-x-4 gap-y-2 px-4 py-3 [&+&]:border-t [&+&]:border-border" data-role-row={role}>
            <div className="flex w-full shrink-0 flex-col gap-0.5 @min-[600px]:w-56">
              <span className="font-medium">{roleTitle(role)}</span>
              <span className="text-xs text-muted">{roleDescription(role)}</span>
            </div>
            <div className="flex min-w-0 flex-1 flex-col gap-0.5 text-sm">
              {row ? (
                <>
                  <span className="font-medium">
                    {row.name}
                    <span className="font-normal text-muted"> · {howFirstPart(row, list.catalog)}</span>
                  </span>
                  <span className={row.status === "bad" ? "text-bad" : "text-faint"}>{detail.join(" · ")}</span>
                </>
              ) : (
                <span className="text-faint">
                  {role === "agent" ? t`Nothing runs the Pellora agent yet.` : role === "image" ? t`Agents can’t make images yet.` : t`Nothing makes video or speech yet.`}
                </span>
              )}
            </div>
            <Button
              size="small"
              type="outlined"
              disabled={media}
              title={media ? t`No provider here makes video or speech yet` : undefined}
              onClick={() => onChoose(role)}
            >
              {row ? <Trans>Change</Trans> : <Trans>Choose…</Trans>}
            </Button>
          </div>
        );
      })}
    </SurfaceCard>
  );
}

// The TikTok settings form and an agent preset card inside the frame's
// sheets, for screen tests (gallery.html#publishing) until the publish review
// and the account sheets show them. The test puts the sign-in and the form's
// inputs in the page before it loads.
import { useState } from "react";
import { StackSheet } from "../kit/sheets/StackSheet";
import { RequestProvider } from "../app/RequestContext";
import type { SavedSignIn } from "../api/auth/signin";
import { ProjectPanels } from "../features/projects/ProjectPanels";
import { ChannelWorkspaceProvider } from "../features/channels/ChannelWorkspace";
import { TikTokPostSettings } from "../features/publishing/rules/TikTokPostSettings";
import { AgentPresetCard, type PresetDestination } from "../features/publishing/presets/AgentPresetCard";
import type { CreatorInfo, TikTokSettings } from "../features/publishing/rules/tiktok-settings";
import { useLocalChannelCheck } from "../features/channels/useLocalChannelCheck";
import { LocalConnectionBadge } from "../features/channels/ChannelBadges";
import { CredentialStoreNotice } from "../features/channels/CredentialStoreNotice";
import type { Connection, Destination } from "../features/channels/channel-states";

interface Demo {
  signIn: SavedSignIn;
  settings: TikTokSettings;
  creator: CreatorInfo;
  unaudited: boolean;
  media?: { name: string }[];
  destination?: PresetDestination;
  channels?: { connections: Connection[]; destinations: Destination[] };
}

const NO_SIGN_IN: SavedSignIn = { accessToken: "", refreshToken: "", expiresAt: 0, user: { id: "u0", email: "nobody@example.test" } };

const demo = (): Demo =>
  (window as unknown as { __publishingDemo?: Demo }).__publishingDemo ?? {
    signIn: NO_SIGN_IN,
    settings: { format: "video" },
    creator: { privacyOptions: ["PUBLIC_TO_EVERYONE", "SELF_ONLY"] },
    unaudited: false,
  };

function SettingsForm({ given }: { given: Demo }) {
  const [settings, setSettings] = useState<TikTokSettings>(given.settings);
  return (
    <div className="max-w-[520px]">
      <TikTokPostSettings
        id="demo-tiktok"
        settings={settings}
        creator={given.creator}
        media={given.media ?? []}
        unaudited={given.unaudited}
        issues={{}}
        change={(update) => setSettings((held) => ({ ...held, ...update }))}
      />
      <output data-demo-settings="" hidden>
        {JSON.stringify(settings)}
      </output>
    </div>
  );
}

// What this computer holds for some connections, as the channel screens show it.
function ChannelCheck({ connections, destinations }: { connections: Connection[]; destinations: Destination[] }) {
  const check = useLocalChannelCheck(connections, destinations);
  return (
    <div className="flex max-w-[520px] flex-col gap-3" data-demo-channels="">
      {check.unavailable && <CredentialStoreNotice />}
      {connections.map((connection) => (
        <div key={connection.id} className="flex items-center gap-3" data-demo-connection={connection.id}>
          <span className="text-sm">{connection.name ?? connection.id}</span>
          <LocalConnectionBadge connection={connection} destination={destinations.find((d) => d.connectionId === connection.id)} local={check.answers} />
        </div>
      ))}
    </div>
  );
}

export function PublishingDemo() {
  const given = demo();
  return (
    <RequestProvider session={given.signIn} paused={false} onSessionExpired={() => {}}>
      <ChannelWorkspaceProvider>
        <StackSheet isMobile={false} labels={{ close: "Close panel", back: "Back to parent", expand: "Change panel width", fullWidth: "Fill available width" }}>
          <ProjectPanels>
            <div className="flex flex-col gap-6 p-6">
              <SettingsForm given={given} />
              {given.channels && <ChannelCheck {...given.channels} />}
              {given.destination && (
                <div className="max-w-[460px]">
                  <AgentPresetCard destination={given.destination} />
                </div>
              )}
            </div>
          </ProjectPanels>
        </StackSheet>
      </ChannelWorkspaceProvider>
    </RequestProvider>
  );
}

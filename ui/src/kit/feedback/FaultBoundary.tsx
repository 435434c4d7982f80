// A fault while drawing one part of the window stays in that part: the part
// says it couldn't be shown and offers to draw it again, while the sidebar,
// the other sections and the other sheets keep working.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { Trans } from "@lingui/react/macro";
import "../../i18n/i18n";
import { Button } from "../controls/Button";
import { Notice } from "./Notice";

interface FaultBoundaryState {
  fault: Error | null;
  // Each reload draws the part anew from scratch.
  round: number;
}

// resetKey: a change of it (another project, say) draws a failed part afresh.
export class FaultBoundary extends Component<{ children?: ReactNode; className?: string; resetKey?: string }, FaultBoundaryState> {
  state: FaultBoundaryState = { fault: null, round: 0 };

  componentDidUpdate(before: { resetKey?: string }) {
    if (this.state.fault && before.resetKey !== this.props.resetKey) this.reload();
  }

  static getDerivedStateFromError(error: unknown): Partial<FaultBoundaryState> {
    return { fault: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("A part of the window failed to draw", error, info.componentStack);
  }

  private reload = () => this.setState((held) => ({ fault: null, round: held.round + 1 }));

  render() {
    const { fault, round } = this.state;
    if (fault) return <PartFault className={this.props.className} detail={fault.message} onReload={this.reload} />;
    return <Fragment key={round}>{this.props.children}</Fragment>;
  }
}

function PartFault({ detail, onReload, className }: { detail: string; onReload: () => void; className?: string }) {
  return (
    <div className={className} data-part-fault="">
      <Notice
        tone="bad"
        title={<Trans>This part couldn’t be shown.</Trans>}
        action={
          <Button size="small" type="outlined" onClick={onReload}>
            <Trans>Reload this part</Trans>
          </Button>
        }
      >
        <Trans>Pellora met a fault while drawing it: {detail}. The rest of the window still works, and nothing was changed.</Trans>
      </Notice>
    </div>
  );
}
